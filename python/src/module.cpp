// The extension module `quv_package._core`: the library's records, operations and profile
// analysis, which the Python package `quv_package` re-exports.
#include <pybind11/numpy.h>

#include "bindings.hpp"
#include "fault_guard.hpp"
#include "pickling.hpp"
#include "quv_package/format.hpp"

PYBIND11_MODULE(_core, module) {
  using namespace quv_package::python;
  // Docstrings carry the signatures of the module's own argument matching (see arguments.hpp).
  py::options options;
  options.disable_function_signatures();
  module.doc() =
      "Application packages for many-tile processors: read, validate, write and query packages, "
      "and analyse profile reports.";
  module.attr("__version__") = QUV_PACKAGE_VERSION;
  // The largest tile image: a staging buffer of this size holds any tile for tile_image_into.
  module.attr("tile_memory_size") = quv_package::tile_memory_size;
  // NumPy's C interface is looked up now, while the import holds the GIL alone: looked up on the
  // first call instead, two threads making that call together could deadlock.
  py::module_::import("numpy");
  static_cast<void>(py::detail::npy_api::get());
  install_fault_guard();
  // What is bound here belongs to the package that re-exports it: classes and functions name
  // `quv_package` (in reprs, messages and pickles), as users import them.
  const py::object own_name = module.attr("__name__");
  module.attr("__name__") = "quv_package";
  bind_errors(module);
  bind_enums(module);
  bind_records(module);
  bind_operations(module);
  bind_package_view(module);
  bind_report_reader(module);
  bind_profile_frames(module);
  bind_profile_tables(module);
  bind_cycle_histogram(module);
  bind_html(module);
  bind_trailer(module);
  refuse_other_pickling(module);
  module.attr("__name__") = own_name;
}
