// Reading, writing, validating and querying packages and reports. The library's work runs with
// the GIL released; Python objects are touched only before and after.
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "buffers.hpp"
#include "errors.hpp"
#include "mapped_file.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/records.hpp"

namespace quv_package::python {
namespace {

// `OutputBinding` names its binding by index; Python gets a copy of the binding itself.
struct OutputBindingCopy {
  Binding binding;
  std::uint64_t binding_base = 0;
};

// `Record::read` of a bytes-like object and `Record::write` to `bytes`, both without the GIL.
template <class Record>
Record read_bytes(const py::object& data) {
  const BorrowedBytes source(data);
  return without_gil([&] { return Record::read(source.bytes()); });
}

template <class Record>
py::bytes written_bytes(const Record& record) {
  std::vector<std::uint8_t> sink;
  without_gil([&] { return record.write(sink); });
  return to_bytes(sink);
}

void bind_application() {
  auto type = class_of<Application>();
  type.def_static(
      "read", &read_bytes<Application>, py::arg("data"),
      "Reads and validates the package at the start of a bytes-like object; bytes after it are "
      "ignored.");
  type.def_static(
      "open",
      [](const std::filesystem::path& path) {
        return without_gil([&]() -> std::expected<Application, PackageError> {
          const auto file = MappedFile::open(path);
          if (!file) return std::unexpected(file.error());
          return Application::read(file->bytes());
        });
      },
      py::arg("path"), "Reads and validates the package in a file, mapped into memory.");
  type.def("write", &written_bytes<Application>, "Validates the package and returns its bytes.");
  type.def(
      "validate",
      [](const Application& application) { without_gil([&] { return application.validate(); }); },
      "Raises PackageError for the first broken rule.");
  type.def(
      "tile_image",
      [](const Application& application, std::uint32_t physical_tile) {
        return owning_array(without_gil([&] { return application.tile_image(physical_tile); }));
      },
      py::arg("physical_tile"),
      "The tile's memory image as a uint8 NumPy array, starting at tile_load_base(tile).");
  type.def(
      "tile_load_base",
      [](const Application& application, std::uint32_t physical_tile) {
        return unwrap(application.tile_load_base(physical_tile));
      },
      py::arg("physical_tile"), "The tile memory address of the first byte of tile_image(tile).");
  type.def(
      "output_binding",
      [](const Application& application, std::string_view name) {
        const auto found = unwrap(application.output_binding(name));
        return OutputBindingCopy{.binding = application.outputs[found.index],
                                 .binding_base = found.binding_base};
      },
      py::arg("name"),
      "The output's binding (a copy) and where its image begins in a runtime output buffer.");
  type.def(
      "output_bytes",
      [](const Application& application, std::string_view name, const py::object& buffer) {
        const BorrowedBytes source(buffer);
        return view_of_buffer(unwrap(application.output_bytes(name, source.bytes())), buffer);
      },
      py::arg("name"), py::arg("buffer"),
      "The output's bytes in a runtime output buffer: a read-only NumPy view, no copy.");
  type.def(
      "output_buffer_size",
      [](const Application& application) { return unwrap(application.output_buffer_size()); },
      "Bytes of a runtime output buffer: every output's image, back to back.");
  type.def(
      "profile_report",
      [](const Application& application, const py::object& buffer, std::uint64_t clock_hz) {
        const BorrowedBytes source(buffer);
        return without_gil([&] { return application.profile_report(source.bytes(), clock_hz); });
      },
      py::arg("buffer"), py::arg("clock_hz"),
      "A profile report from the counters of output \"profile.cycles\" in a runtime output "
      "buffer.");
}

void bind_output_binding(py::module_& module) {
  py::class_<OutputBindingCopy>(module, "OutputBinding")
      .def_readonly("binding", &OutputBindingCopy::binding)
      .def_readonly("binding_base", &OutputBindingCopy::binding_base)
      .def("__repr__", [](const OutputBindingCopy& found) {
        return fmt::format("OutputBinding {{ binding: {}, binding_base: {} }}",
                           debug_string(found.binding), found.binding_base);
      });
}

void bind_report() {
  auto type = class_of<ProfileReport>();
  type.def_static("read", &read_bytes<ProfileReport>, py::arg("data"),
                  "Reads the report at the start of a bytes-like object.");
  type.def("write", &written_bytes<ProfileReport>, "The report's bytes.");
}

}  // namespace

void bind_operations(py::module_& module) {
  bind_output_binding(module);
  bind_application();
  bind_report();
}

}  // namespace quv_package::python
