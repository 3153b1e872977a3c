// The sizes of the schemas' structs on the wire, as the generated code declares them.
#pragma once

#include <cstdint>

namespace quv_package::wire {

// The words of a struct of the generated type `Struct`: its data and pointer sections. A constant,
// so that walks over many small structs pay nothing to ask.
template <class Struct>
[[nodiscard]] constexpr std::uint64_t struct_words() noexcept {
  return std::uint64_t{Struct::_capnpPrivate::dataWordSize} + Struct::_capnpPrivate::pointerCount;
}

}  // namespace quv_package::wire
