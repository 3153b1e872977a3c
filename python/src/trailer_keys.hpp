// Verification options from Python arguments, for the functions that verify before reading.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "quv_package/package_trailer.hpp"

namespace quv_package::python {

namespace py = pybind11;

// The options for an iterable of `PublicKey`s; TypeError naming `what` for anything else.
[[nodiscard]] VerifyOptions verify_options_from(py::handle trusted_keys, const std::string& what);

}  // namespace quv_package::python
