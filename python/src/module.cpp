// The extension module `quv_package`: the library's records, operations and profile analysis.
#include "bindings.hpp"

PYBIND11_MODULE(quv_package, module) {
  using namespace quv_package::python;
  module.doc() =
      "Application packages for many-tile processors: read, validate, write and query packages, "
      "and analyse profile reports.";
  bind_errors(module);
  bind_enums(module);
  bind_records(module);
  bind_operations(module);
  bind_profile_analysis(module);
}
