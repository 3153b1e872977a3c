// `ProfileReportReader`: a profile report opened for reading a tile at a time. Opening reads the
// header only; a frame of some tiles holds those tiles' rows and, while it is built, one tile's
// records (see opened_report.hpp).
#include <memory>
#include <string_view>
#include <utility>

#include "arguments.hpp"
#include "bindings.hpp"
#include "construction.hpp"
#include "format_check.hpp"
#include "guarded_file.hpp"
#include "opened_report.hpp"

namespace quv_package::python {
namespace {

using ReaderClass = py::class_<OpenedReport, std::shared_ptr<OpenedReport>>;

// Opens the reader over `opened->source` or, without one, over `file`, which the reader then owns;
// `subject` names them if they are another kind of file.
std::shared_ptr<OpenedReport> opened_reader(std::shared_ptr<OpenedReport> opened,
                                            std::optional<FileBuffer> file,
                                            std::string_view subject) {
  auto reader = [&]() -> std::expected<ProfileReportReader, PackageError> {
    py::gil_scoped_release released;
    const auto bytes = file ? file->bytes() : opened->source->bytes();
    if (auto format = expect_format(bytes, FileFormat::profile_report, subject); !format) {
      return std::unexpected(std::move(format.error()));
    }
    return file ? ProfileReportReader::open(std::move(*file))
                : ProfileReportReader::open(opened->source->bytes());
  }();
  opened->check_usable();  // a truncation met while opening
  opened->reader.emplace(unwrap(std::move(reader)));
  return opened;
}

}  // namespace

void OpenedReport::check_usable() const {
  if (guard) raise_if_truncated(*guard);
}

void bind_report_reader(py::module_& module) {
  ReaderClass type(module, "ProfileReportReader",
                   "A profile report read a tile at a time: opening reads its header only, and "
                   "to_pandas(first_tile, stop_tile) reads just those tiles, holding one tile's "
                   "records at a time. It accepts and refuses what ProfileReport.read does, with "
                   "the same sentences.",
                   py::is_final());
  forbid_construction(type,
                      "ProfileReportReader objects are made by ProfileReportReader.open(path) or "
                      "ProfileReportReader.read(data)");
  def_static_method(
      type, "open", {"ProfileReportReader.open", {"path"}, 1},
      [](const Arguments& arguments) {
        const auto path = path_from(arguments[0], arguments.what(0));
        auto [file, guard] = without_gil([&] { return GuardedFile::open(path); });
        auto opened = std::make_shared<OpenedReport>();
        opened->guard = std::move(guard);
        return opened_reader(std::move(opened), std::move(file), file_subject(path));
      },
      "Opens the report in the file at `path`, which the reader keeps: a regular file is mapped, "
      "and only the header is read. A package or JSON text is refused as ProfileReport.open "
      "refuses it.");
  def_static_method(
      type, "read", {"ProfileReportReader.read", {"data"}, 1},
      [](const Arguments& arguments) {
        auto opened = std::make_shared<OpenedReport>();
        opened->source = std::make_unique<MessageSource>(arguments[0], arguments.what(0));
        return opened_reader(std::move(opened), std::nullopt, data_subject);
      },
      "Opens the report at the start of a bytes-like object. A bytes object is used in place and "
      "kept alive by the reader; any other buffer is copied first.");
  type.def_property_readonly(
      "tile_count", [](const OpenedReport& self) { return self.reader->tile_count(); },
      "How many tiles the report holds.");
  type.def_property_readonly(
      "clock_hz", [](const OpenedReport& self) { return self.reader->clock_hz(); },
      "The device's clock in hertz, as the report holds it.");
}

}  // namespace quv_package::python
