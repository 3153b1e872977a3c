// The one place where Cap'n Proto exceptions are caught and turned into PackageError values.
#pragma once

#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include <kj/exception.h>

#include "quv_package/error.hpp"

namespace quv_package::detail {

// Kind Capnp for `exception`, the platform's reader refusing a message, with the `damage` the wire
// layer found where it failed; where that is unknown, a malformed pointer.
[[nodiscard]] PackageError capnp_failure(const kj::Exception& exception,
                                         std::optional<MessageDamage> damage = std::nullopt);

// Runs `body` (which returns std::expected<T, PackageError>) and converts any exception the
// platform throws inside it into kind Capnp. Nothing the platform throws leaves the library.
template <class Body>
[[nodiscard]] auto guard_capnp(Body&& body) noexcept -> std::invoke_result_t<Body&&> {
  using Result = std::invoke_result_t<Body&&>;
  try {
    return std::forward<Body>(body)();
  } catch (const kj::Exception& exception) {
    return Result(std::unexpect, capnp_failure(exception));
  } catch (const std::bad_alloc&) {
    return Result(std::unexpect,
                  PackageError::capnp(CapnpError{CapnpError::Kind::Overloaded, "out of memory"}));
  }
}

}  // namespace quv_package::detail
