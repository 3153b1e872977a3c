// Reading, writing, saving, validating and querying packages and reports. The library's work runs
// without the GIL, on a record that holds a read of its tree (see record_tree.hpp) or on bytes no
// other thread can change (see MessageSource).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "atomic_save.hpp"
#include "buffers.hpp"
#include "construction.hpp"
#include "errors.hpp"
#include "mapped_file.hpp"
#include "output_array.hpp"
#include "quv_package/records.hpp"
#include "record_diff.hpp"
#include "record_repr.hpp"
#include "record_tree.hpp"

namespace quv_package::python {
namespace {

// Where one output lies: a view of the package's binding (found anew on each use, so it never
// dangles) and the position of its image in a runtime output buffer.
struct FoundOutput {
  RecordView<Binding> binding;
  std::uint64_t binding_base = 0;
};

template <class Record>
RecordView<Record> owned(Record record) {
  return {TreePlace<Record>::own(std::move(record), std::string(Describe<Record>::name))};
}

template <class Record>
RecordView<Record> read_data(const Arguments& arguments) {
  const MessageSource source(arguments[0], arguments.what(0));
  return owned(without_gil([&] { return Record::read(source.bytes()); }));
}

template <class Record>
RecordView<Record> open_file(const Arguments& arguments) {
  const auto path = path_from(arguments[0], arguments.what(0));
  std::optional<MappedFile> file;
  auto record = [&]() -> std::expected<Record, PackageError> {
    py::gil_scoped_release released;
    auto opened = MappedFile::open(path);
    if (!opened) return std::unexpected(opened.error());
    file.emplace(std::move(*opened));
    return Record::read(file->bytes());
  }();
  if (file) raise_if_truncated(*file);
  return owned(unwrap(std::move(record)));
}

template <class Record>
std::expected<std::vector<std::uint8_t>, PackageError> encoded(const Record& record) {
  std::vector<std::uint8_t> bytes;
  if (auto written = record.write(bytes); !written) return std::unexpected(written.error());
  return bytes;
}

template <class Record>
py::bytes written(const RecordView<Record>& self, const Arguments&) {
  const auto bytes = unwrap(reading_without_gil(self.place, encoded<Record>));
  return to_bytes(bytes);
}

template <class Record>
void saved(const RecordView<Record>& self, const Arguments& arguments) {
  const auto path = path_from(arguments[0], arguments.what(0));
  unwrap(reading_without_gil(self.place, [&](const Record& record) {
    const auto bytes = encoded(record);
    if (!bytes) return std::expected<void, PackageError>(std::unexpected(bytes.error()));
    return save_atomically(path, [&](const auto& sink) { return sink(*bytes); });
  }));
}

// read, open, write and save, which both top-level records have.
template <class Record>
void bind_codec(py::class_<RecordView<Record>>& type) {
  const std::string name(Describe<Record>::name);
  def_static_method(type, "read", {name + ".read", {"data"}, 1}, read_data<Record>,
                    "Reads the message at the start of a bytes-like object; bytes after it are "
                    "ignored. A bytes object is read in place, any other buffer is copied first.");
  def_static_method(type, "open", {name + ".open", {"path"}, 1}, open_file<Record>,
                    "Reads the file at `path` (str or os.PathLike), mapped into memory.");
  def_method(type, "write", {name + ".write"}, written<Record>,
             "The message's bytes; a package is validated first.");
  def_method(type, "save", {name + ".save", {"path"}, 1}, saved<Record>,
             "Writes the message to `path` whole or not at all: into a temporary file beside it, "
             "renamed over it when complete. A package is validated first.");
}

std::uint32_t tile_argument(const Arguments& arguments) {
  return integer_from<std::uint32_t>(arguments[0], arguments.what(0));
}

void bind_application() {
  auto type = class_of<RecordView<Application>>();
  bind_codec(type);
  def_method(
      type, "validate", {"Application.validate"},
      [](const RecordView<Application>& self, const Arguments&) {
        unwrap(reading_without_gil(
            self.place, [](const Application& application) { return application.validate(); }));
      },
      "Raises PackageError for the first broken rule.");
  def_method(
      type, "tile_image", {"Application.tile_image", {"physical_tile"}, 1},
      [](const RecordView<Application>& self, const Arguments& arguments) {
        const auto tile = tile_argument(arguments);
        return owning_array(
            unwrap(reading_without_gil(self.place, [&](const Application& application) {
              return application.tile_image(tile);
            })));
      },
      "The tile's memory image as a uint8 NumPy array, starting at tile_load_base(tile).");
  def_method(
      type, "tile_load_base", {"Application.tile_load_base", {"physical_tile"}, 1},
      [](const RecordView<Application>& self, const Arguments& arguments) {
        return unwrap(self.place.get().tile_load_base(tile_argument(arguments)));
      },
      "The tile memory address of the first byte of tile_image(tile).");
  def_method(
      type, "output_binding", {"Application.output_binding", {"name"}, 1},
      [](const RecordView<Application>& self, const Arguments& arguments) {
        const auto& application = self.place.get();
        const auto found =
            unwrap(application.output_binding(text_from(arguments[0], arguments.what(0))));
        const auto outputs = self.place.member(&Application::outputs, "outputs");
        return FoundOutput{.binding = {outputs.element(found.index)},
                           .binding_base = found.binding_base};
      },
      "The output's binding (a live view of it in `outputs`) and where its image begins in a "
      "runtime output buffer.");
  def_method(
      type, "output_bytes", {"Application.output_bytes", {"name", "buffer"}, 2},
      [](const RecordView<Application>& self, const Arguments& arguments) {
        const auto name = text_from(arguments[0], arguments.what(0));
        const BorrowedBytes source(arguments[1], arguments.what(1));
        const auto exporter = py::reinterpret_borrow<py::object>(arguments[1]);
        return view_of_buffer(unwrap(self.place.get().output_bytes(name, source.bytes())),
                              exporter);
      },
      "The output's bytes in a runtime output buffer: a read-only uint8 NumPy view, no copy.");
  def_method(
      type, "output_array", {"Application.output_array", {"name", "buffer"}, 2},
      [](const RecordView<Application>& self, const Arguments& arguments) {
        const auto name = text_from(arguments[0], arguments.what(0));
        const BorrowedBytes source(arguments[1], arguments.what(1));
        const auto& application = self.place.get();
        const auto bytes = unwrap(application.output_bytes(name, source.bytes()));
        return typed_output(application.outputs[unwrap(application.output_binding(name)).index],
                            bytes, py::reinterpret_borrow<py::object>(arguments[1]));
      },
      "The output in a runtime output buffer as a read-only NumPy array of the binding's dtype "
      "and shape, no copy. ValueError for a dtype NumPy cannot hold or a shape that does not "
      "match the output's size.");
  def_method(
      type, "output_buffer_size", {"Application.output_buffer_size"},
      [](const RecordView<Application>& self, const Arguments&) {
        return unwrap(self.place.get().output_buffer_size());
      },
      "Bytes of a runtime output buffer: every output's image, back to back.");
  def_method(
      type, "profile_report", {"Application.profile_report", {"buffer", "clock_hz"}, 2},
      [](const RecordView<Application>& self, const Arguments& arguments) {
        const BorrowedBytes source(arguments[0], arguments.what(0));
        const auto clock_hz = integer_from<std::uint64_t>(arguments[1], arguments.what(1));
        return owned(unwrap(reading_without_gil(self.place, [&](const Application& application) {
          return application.profile_report(source.bytes(), clock_hz);
        })));
      },
      "A profile report from the counters of output \"profile.cycles\" in a runtime output "
      "buffer.");
  def_method(
      type, "diff", {"Application.diff", {"other"}, 1},
      [](const RecordView<Application>& self, const Arguments& arguments) {
        const auto& other = record_from<Application>(arguments[0], arguments.what(0));
        std::vector<std::string> differences;
        quvpkg::diff_records(self.place.get(), other, quvpkg::FieldPath(), differences);
        py::list lines;
        for (const auto& line : differences) lines.append(text_to_python(line));
        return lines;
      },
      "The field-level differences from this package to `other`, one text per difference, as "
      "`quvpkg diff` prints them (\"tiles[0].segments[0].flags: 5 -> 6\"); empty when equal.");
}

void bind_output_binding(py::module_& module) {
  py::class_<FoundOutput> type(module, "OutputBinding",
                               "Where one output lies in a runtime output buffer.", py::is_final());
  forbid_construction(type, "OutputBinding objects come from Application.output_binding");
  type.def_property_readonly(
      "binding", [](const FoundOutput& found) { return found.binding; },
      "The output's Binding, a view of it in the package's outputs.");
  type.def_readonly("binding_base", &FoundOutput::binding_base,
                    "Byte position at which the output's image begins in the buffer.");
  type.def("__repr__", [](const FoundOutput& found) {
    return "OutputBinding(binding=" + short_repr(found.binding.place.get()) +
           ", binding_base=" + std::to_string(found.binding_base) + ")";
  });
}

}  // namespace

void bind_operations(py::module_& module) {
  bind_output_binding(module);
  bind_application();
  auto report = class_of<RecordView<ProfileReport>>();
  bind_codec(report);
}

}  // namespace quv_package::python
