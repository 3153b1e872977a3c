// Reading, writing, validating and querying packages and reports. The library's work runs with
// the GIL released; Python objects are touched only before and after.
#include <algorithm>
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

// `OutputBinding` refers into its package; Python gets a copy of the binding so nothing dangles.
struct OutputBindingCopy {
  Binding binding;
  std::uint64_t binding_base = 0;
};

// Runs `operation` without the GIL and returns its result, or raises its error with the GIL back.
template <class Operation>
auto without_gil(Operation&& operation) {
  auto result = [&] {
    py::gil_scoped_release released;
    return operation();
  }();
  return unwrap(std::move(result));
}

py::bytes to_bytes(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::expected<std::uint32_t, PackageError> tile_load_base(const Application& application,
                                                          std::uint32_t physical_tile) {
  const auto tile = std::ranges::find(application.tiles, physical_tile, &TileImage::physical_tile);
  if (tile == application.tiles.end()) {
    return std::unexpected(PackageError::invalid(fmt::format("unknown tile {}", physical_tile)));
  }
  if (tile->segments.empty()) {
    return std::unexpected(PackageError::invalid("tile has no loadable segments"));
  }
  return std::ranges::min(tile->segments, {}, &Segment::address).address;
}

// The bytes of output `name` in `buffer`: its whole image, from its binding base.
std::expected<std::span<const std::uint8_t>, PackageError> output_bytes(
    const Application& application, std::string_view name, std::span<const std::uint8_t> buffer) {
  const auto found = application.output_binding(name);
  if (!found) return std::unexpected(found.error());
  const auto length = found->binding.byte_len();
  if (!length) return std::unexpected(length.error());
  const std::uint64_t base = found->binding_base;
  if (base > buffer.size() || *length > buffer.size() - base) {
    return std::unexpected(PackageError::invalid(
        fmt::format("runtime output buffer of {} bytes is too short for output {}, which needs {} "
                    "bytes from byte {}",
                    buffer.size(), name, *length, base)));
  }
  return buffer.subspan(static_cast<std::size_t>(base), static_cast<std::size_t>(*length));
}

void bind_application(py::module_& module) {
  auto type = class_of<Application>();
  type.def_static(
      "read",
      [](const py::object& data) {
        const BorrowedBytes source(data);
        return without_gil([&] { return Application::read(source.bytes()); });
      },
      py::arg("data"),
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
  type.def(
      "write",
      [](const Application& application) {
        std::vector<std::uint8_t> sink;
        without_gil([&] { return application.write(sink); });
        return to_bytes(sink);
      },
      "Validates the package and returns its bytes.");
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
        return unwrap(tile_load_base(application, physical_tile));
      },
      py::arg("physical_tile"), "The tile memory address of the first byte of tile_image(tile).");
  type.def(
      "output_binding",
      [](const Application& application, std::string_view name) {
        const auto found = unwrap(application.output_binding(name));
        return OutputBindingCopy{.binding = found.binding, .binding_base = found.binding_base};
      },
      py::arg("name"),
      "The output's binding (a copy) and where its image begins in a runtime output buffer.");
  type.def(
      "output_bytes",
      [](const Application& application, std::string_view name, const py::object& buffer) {
        const BorrowedBytes source(buffer);
        const auto bytes = unwrap(output_bytes(application, name, source.bytes()));
        // The view keeps the buffer's exporter alive through a memoryview of it.
        return read_only_view(
            bytes, py::reinterpret_steal<py::object>(PyMemoryView_FromObject(buffer.ptr())));
      },
      py::arg("name"), py::arg("buffer"),
      "The output's bytes in a runtime output buffer: a read-only NumPy view, no copy.");
  type.def(
      "profile_report",
      [](const Application& application, const py::object& buffer, std::uint64_t clock_hz) {
        const BorrowedBytes source(buffer);
        return without_gil([&] { return application.profile_report(source.bytes(), clock_hz); });
      },
      py::arg("buffer"), py::arg("clock_hz"),
      "A profile report from the counters of output \"profile.cycles\" in a runtime output "
      "buffer.");
  (void)module;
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

void bind_report(py::module_&) {
  auto type = class_of<ProfileReport>();
  type.def_static(
      "read",
      [](const py::object& data) {
        const BorrowedBytes source(data);
        return without_gil([&] { return ProfileReport::read(source.bytes()); });
      },
      py::arg("data"), "Reads the report at the start of a bytes-like object.");
  type.def(
      "write",
      [](const ProfileReport& report) {
        std::vector<std::uint8_t> sink;
        without_gil([&] { return report.write(sink); });
        return to_bytes(sink);
      },
      "The report's bytes.");
}

}  // namespace

void bind_operations(py::module_& module) {
  bind_output_binding(module);
  bind_application(module);
  bind_report(module);
}

}  // namespace quv_package::python
