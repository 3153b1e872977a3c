/*
 * Turns an output's raw bytes into a typed, read-only NumPy array without copying them. The
 * binding's dtype is looked up in a fixed table, by either its short name or NumPy's name. The
 * byte count the shape needs is then computed with overflow checks and compared with the bytes
 * given. The array is built over those bytes, with a memoryview of the exporter as its base, so
 * the exporter's buffer stays exported for as long as the array lives.
 */
#include "output_array.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quv_package::python {
namespace {

// The short name and NumPy's name both match a dtype; size is bytes per element, the first factor
// of the bytes a shape needs.
struct ElementType {
  std::string_view name;
  std::string_view numpy_name;
  const char* format;  // NumPy's type string, little-endian
  std::size_t size;
};

constexpr std::array<ElementType, 12> element_types{{
    {"u8", "uint8", "<u1", 1},
    {"u16", "uint16", "<u2", 2},
    {"u32", "uint32", "<u4", 4},
    {"u64", "uint64", "<u8", 8},
    {"i8", "int8", "<i1", 1},
    {"i16", "int16", "<i2", 2},
    {"i32", "int32", "<i4", 4},
    {"i64", "int64", "<i8", 8},
    {"f16", "float16", "<f2", 2},
    {"f32", "float32", "<f4", 4},
    {"f64", "float64", "<f8", 8},
    {"bool", "bool", "?", 1},
}};

// The match is exact: 'float32' finds the f32 row, while 'F32' or 'float' finds none and gives
// nullopt.
std::optional<ElementType> element_type(std::string_view dtype) {
  const auto found = std::ranges::find_if(element_types, [&](const ElementType& type) {
    return type.name == dtype || type.numpy_name == dtype;
  });
  if (found == element_types.end()) return std::nullopt;
  return *found;
}

}  // namespace

py::array typed_output(const Binding& binding, std::span<const std::uint8_t> bytes,
                       const py::object& exporter) {
  const auto type = element_type(binding.dtype);
  if (!type) {
    throw py::value_error(fmt::format(
        "output {} has dtype '{}', which NumPy cannot hold; read its bytes with output_bytes",
        binding.name, binding.dtype));
  }
  // The bytes the shape needs; absent when they do not fit in 64 bits.
  std::optional<std::uint64_t> needed = type->size;
  std::vector<py::ssize_t> shape;
  for (const auto dimension : binding.shape) {
    std::uint64_t product = 0;
    // Each dimension multiplies the running byte count, and once it overflows it stays absent. For
    // example, u16 with shape [3, 5] goes 2, 6, 30.
    if (needed && __builtin_mul_overflow(*needed, std::uint64_t{dimension}, &product)) {
      needed.reset();
    } else if (needed) {
      needed = product;
    }
    shape.push_back(static_cast<py::ssize_t>(dimension));
  }
  // A zero dimension makes the size zero even after an overflow: f64 with shape [2^62, 4, 0] needs
  // 0 bytes.
  const bool zero_sized = std::ranges::find(binding.shape, 0U) != binding.shape.end();
  if (zero_sized) needed = 0;
  // An absent count never equals a size, so an overflowing shape always raises here.
  if (needed != bytes.size()) {
    throw py::value_error(
        fmt::format("output {} holds {} bytes, but [{}] elements of '{}' need {} bytes",
                    binding.name, bytes.size(), fmt::join(binding.shape, ", "), binding.dtype,
                    needed ? fmt::format("{}", *needed) : std::string("more than 2^64")));
  }
  // reinterpret_steal hands the memoryview's new reference to the array as its base, so the buffer
  // export lasts as long as the array.
  PyObject* memoryview = PyMemoryView_FromObject(exporter.ptr());
  if (memoryview == nullptr) throw py::error_already_set();
  py::array array(py::dtype(type->format), shape, {}, bytes.data(),
                  py::reinterpret_steal<py::object>(memoryview));
  // Clearing the writeable flag makes NumPy refuse writes through the array into the output's
  // bytes.
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

}  // namespace quv_package::python
