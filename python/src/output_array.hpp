// An output's bytes as a typed NumPy array: the binding's dtype and shape over the runtime output
// buffer, without a copy.
#pragma once

#include <cstdint>
#include <span>

#include <pybind11/numpy.h>

#include "quv_package/records.hpp"

namespace quv_package::python {

namespace py = pybind11;

// A read-only array over `bytes` (inside the buffer of `exporter`, which stays exported) with the
// element type `binding.dtype` names, little-endian, and `binding.shape`. Element types are
// u8, u16, u32, u64, i8, i16, i32, i64, f16, f32, f64 and bool, or NumPy's names for them
// (uint8, ..., float64). Raises ValueError for another dtype, which NumPy cannot hold (use
// output_bytes), or a shape whose size is not the output's.
[[nodiscard]] py::array typed_output(const Binding& binding, std::span<const std::uint8_t> bytes,
                                     const py::object& exporter);

}  // namespace quv_package::python
