// Reading, writing, saving, validating and querying packages and reports. The library's work runs
// without the GIL, on a record that holds a read of its tree (see record_tree.hpp) or on bytes no
// other thread can change (see MessageSource).
#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "arguments.hpp"
#include "buffers.hpp"
#include "construction.hpp"
#include "errors.hpp"
#include "format_check.hpp"
#include "found_output.hpp"
#include "guarded_file.hpp"
#include "loader_queries.hpp"
#include "member_values.hpp"
#include "quv_package/package_trailer.hpp"
#include "quv_package/records.hpp"
#include "record_diff.hpp"
#include "record_repr.hpp"
#include "record_tree.hpp"
#include "report_file.hpp"
#include "saving.hpp"
#include "trailer_keys.hpp"

namespace quv_package::python {
namespace {

// The trusted keys a package must be signed by, from the optional argument `index`: nothing when
// it is absent or None (then nothing is verified). Only packages carry a trailer.
template <class Record>
std::optional<VerifyOptions> verification_from(const Arguments& arguments, std::size_t index) {
  if constexpr (std::is_same_v<Record, Application>) {
    if (arguments.given(index) && !arguments[index].is_none()) {
      return verify_options_from(arguments[index], arguments.what(index));
    }
  }
  return std::nullopt;
}

// `read_checked`, after `verification` of the trailer when given: the caller gets no record of a
// package that fails it. Bytes of another kind of file are refused as `read_checked` words it.
template <class Record>
std::expected<Record, PackageError> read_verified(
    std::span<const std::uint8_t> bytes, std::string_view subject,
    const std::optional<VerifyOptions>& verification) {
  if (verification) {
    if (auto verified = verify(bytes, *verification); !verified) {
      if (auto format = expect_format(bytes, format_of<Record>, subject); !format) {
        return std::unexpected(std::move(format.error()));
      }
      return std::unexpected(std::move(verified).error());
    }
  }
  return read_checked<Record>(bytes, subject);
}

template <class Record>
RecordView<Record> read_data(const Arguments& arguments) {
  const auto verification = verification_from<Record>(arguments, 1);
  const MessageSource source(arguments[0], arguments.what(0));
  return owned_view(without_gil(
      [&] { return read_verified<Record>(source.bytes(), data_subject, verification); }));
}

template <class Record>
RecordView<Record> open_file(const Arguments& arguments) {
  const auto path = path_from(arguments[0], arguments.what(0));
  if constexpr (std::is_same_v<Record, ProfileReport>) {
    // Its records are read when touched; its analyses read it a tile at a time.
    return open_report_file(path, arguments[0]);
  } else {
    const auto verification = verification_from<Record>(arguments, 1);
    std::optional<GuardedFile> opened;
    auto record = [&]() -> std::expected<Record, PackageError> {
      py::gil_scoped_release released;
      // A stream is read to its end when verified, for its trailer follows the message.
      auto file = GuardedFile::open(
          path, verification ? FileBuffer::Extent::whole : FileBuffer::Extent::framed_message);
      if (!file) return std::unexpected(file.error());
      opened.emplace(std::move(*file));
      return read_verified<Record>(opened->file.bytes(), file_subject(path), verification);
    }();
    if (opened) raise_if_truncated(*opened->guard);
    return owned_view(unwrap_file(std::move(record), arguments[0]));
  }
}

template <class Record>
std::expected<std::vector<std::uint8_t>, PackageError> encoded(const Record& record) {
  std::vector<std::uint8_t> bytes;
  if (auto written = record.write(bytes); !written) return std::unexpected(written.error());
  return bytes;
}

template <class Record>
py::bytes written(const RecordView<Record>& self, const Arguments&) {
  return bytes_taking(unwrap(reading_without_gil(self.place, encoded<Record>)));
}

// A package's bytes, written straight into the bytes object returned: measured first, then
// written into an object of exactly that size, which nothing else sees until it is returned.
template <>
py::bytes written(const RecordView<Application>& self, const Arguments&) {
  for (;;) {
    const std::size_t size = unwrap(reading_without_gil(
        self.place, [](const Application& application) { return application.encoded_size(); }));
    auto bytes = new_bytes(size);
    const std::span<std::uint8_t> destination(
        reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.ptr())), size);
    {
      const py::gil_scoped_release released;
      fault_in(destination);
    }
    const bool filled = unwrap(reading_without_gil(
        self.place, [&](const Application& application) -> std::expected<bool, PackageError> {
          // Another thread may have changed the package while the object was made.
          const auto now = application.encoded_size();
          if (!now) return std::unexpected(now.error());
          if (*now != size) return false;
          if (auto into = application.write_into(destination); !into) {
            return std::unexpected(into.error());
          }
          return true;
        }));
    if (filled) return bytes;
  }
}

template <class Record>
void saved(const RecordView<Record>& self, const Arguments& arguments) {
  const auto path = path_from(arguments[0], arguments.what(0));
  // Written once the read is over, so that Python's signal handlers may run meanwhile.
  const auto bytes = unwrap(reading_without_gil(self.place, encoded<Record>));
  unwrap_save(
      [&] {
        const py::gil_scoped_release released;
        return save_atomically(
            path,
            [&](const quvpkg::TextSink& sink) {
              return sink(
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            },
            PythonSignals::handled_while_writing);
      }(),
      arguments[0]);
}

// A package is written to the file from its records as it is encoded, with nothing the size of
// the package built beside it. The read of the tree lasts the whole save; the signal handlers that
// run meanwhile may read the package, and a change it would wait for is refused (record_tree.hpp).
template <>
void saved(const RecordView<Application>& self, const Arguments& arguments) {
  const auto path = path_from(arguments[0], arguments.what(0));
  const TreeRead read(self.place.root());
  const Application& application = self.place.get();
  // Refused before the file system is touched.
  without_gil([&] { return application.encoded_size(); });
  std::optional<PackageError> refused;
  auto result = [&] {
    const py::gil_scoped_release released;
    return save_atomically(
        path,
        [&](const quvpkg::TextSink& sink) {
          // Stopped by the file (a failed write, a Python signal), which says why.
          bool stopped = false;
          auto streamed = application.write_streamed(
              [&](std::span<const std::uint8_t> piece) -> std::expected<void, PackageError> {
                stopped = !sink(
                    std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
                if (!stopped) return {};
                return std::unexpected(
                    PackageError::io(std::error_code(ECANCELED, std::generic_category())));
              });
          if (!streamed && !stopped) refused = std::move(streamed).error();
          return streamed.has_value();
        },
        PythonSignals::handled_while_writing);
  }();
  if (refused && PyErr_Occurred() == nullptr) {
    unwrap(std::expected<void, PackageError>(std::unexpected(std::move(*refused))));
  }
  unwrap_save(std::move(result), arguments[0]);
}

// What the docstrings of read, open, write and save say of one top-level record.
struct CodecTexts {
  const char* read;
  const char* open;
  const char* write;
  const char* save;
};

template <class Record>
constexpr CodecTexts codec_texts() {
  if constexpr (std::is_same_v<Record, Application>) {
    return {
        .read =
            "Reads the package at the start of a bytes-like object; bytes after it are "
            "ignored. A bytes object is read in place, any other buffer is copied first. A "
            "profile report, or JSON text, is refused (PackageError, kind Invalid: \"the "
            "data is a profile report, not an application package\"). With `trusted_keys` "
            "(PublicKey objects; an empty list checks the digests alone), the package's "
            "trailer is verified first, and PackageError says what failed: no record of a "
            "package that fails it is returned.",
        .open =
            "Reads the package in the file at `path` (str, bytes or os.PathLike): a regular "
            "file is mapped, not copied, while it is read. A profile report, or JSON text, "
            "is refused as quvpkg refuses it (PackageError, kind Invalid: \"'run.prof' is a "
            "profile report, not an application package\"). File-system errors raise the "
            "OSError subclass of their errno (FileNotFoundError...), also a PackageError. "
            "With `trusted_keys`, verified first as by Application.read; a pipe is then read "
            "to its end, so that its trailer is verified too.",
        .write =
            "The package's bytes; the package is validated first. They are written straight "
            "into the bytes object returned: nothing else the size of the package is held.",
        .save =
            "Writes the package to `path` whole or not at all: into a temporary file beside "
            "it, renamed over it when complete. The package is validated first, then written "
            "from its records as it is encoded: nothing the size of the package is built "
            "beside it. A signal handler that changes the package during the save raises "
            "RuntimeError. File-system errors raise the OSError subclass of their errno, also "
            "a PackageError.",
    };
  } else {
    return {
        .read =
            "Reads the report at the start of a bytes-like object; bytes after it are "
            "ignored. A bytes object is read in place, any other buffer is copied first. An "
            "application package, or JSON text, is refused (PackageError, kind Invalid: "
            "\"the data is an application package, not a profile report\").",
        .open =
            "Opens the report in the file at `path` (str, bytes or os.PathLike): a regular "
            "file is mapped, not copied, and only its header is read now. to_pandas, table, "
            "compare, the summaries and to_chrome_trace read the file a tile at a time, "
            "holding one tile's records; the records are read when first touched (tiles, "
            "clock_hz, an edit, write). A fault in a tile raises from the call that reads it, "
            "with ProfileReport.read's sentence. An application package, or JSON text, is "
            "refused as quvpkg refuses it (PackageError, kind Invalid: \"'app.quvpkg' is an "
            "application package, not a profile report\"). File-system errors raise the "
            "OSError subclass of their errno (FileNotFoundError...), also a PackageError.",
        .write = "The report's bytes.",
        .save =
            "Writes the report to `path` whole or not at all: into a temporary file beside "
            "it, renamed over it when complete. File-system errors raise the OSError "
            "subclass of their errno, also a PackageError.",
    };
  }
}

// read, open, write and save, which both top-level records have.
template <class Record>
void bind_codec(py::class_<RecordView<Record>>& type) {
  const std::string name(Describe<Record>::name);
  constexpr CodecTexts texts = codec_texts<Record>();
  // A package may be verified against trusted keys as it is read.
  constexpr bool verifiable = std::is_same_v<Record, Application>;
  const std::vector<std::string_view> read_parameters =
      verifiable ? std::vector<std::string_view>{"data", "trusted_keys"}
                 : std::vector<std::string_view>{"data"};
  const std::vector<std::string_view> open_parameters =
      verifiable ? std::vector<std::string_view>{"path", "trusted_keys"}
                 : std::vector<std::string_view>{"path"};
  def_static_method(type, "read", {name + ".read", read_parameters, 1}, read_data<Record>,
                    texts.read);
  def_static_method(type, "open", {name + ".open", open_parameters, 1}, open_file<Record>,
                    texts.open);
  def_method(type, "write", {name + ".write"}, written<Record>, texts.write);
  def_method(type, "save", {name + ".save", {"path"}, 1}, saved<Record>, texts.save);
}

// How the loader queries reach an Application (see loader_queries.hpp): without the GIL, holding a
// read of its tree.
struct ApplicationAccess {
  template <class Operation>
  auto read(const RecordView<Application>& self, const Operation& operation) const {
    return unwrap(reading_without_gil(self.place, operation));
  }
  [[nodiscard]] TreePlace<std::vector<Binding>> outputs(const RecordView<Application>& self) const {
    return self.place.member(&Application::outputs, "outputs");
  }
};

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
  bind_loader_queries(type, "Application", ApplicationAccess{});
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

}  // namespace

void bind_operations(py::module_& module) {
  bind_output_binding(module);
  bind_application();
  auto report = class_of<RecordView<ProfileReport>>();
  bind_codec(report);
}

}  // namespace quv_package::python
