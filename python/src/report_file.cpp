#include "report_file.hpp"

#include "format_check.hpp"

namespace quv_package::python {

std::expected<void, PackageError> ReportFile::open() {
  auto reader = worded(ProfileReportReader::open(file_.file.bytes()));
  if (!reader) return std::unexpected(std::move(reader.error()));
  reader_.emplace(std::move(*reader));
  return {};
}

void ReportFile::raise_if_truncated() const {
  python::raise_if_truncated(*file_.guard);
}

ProfileReport& ReportFile::records() {
  if (record_) return *record_;
  auto read = [&] {
    py::gil_scoped_release released;
    // After a stream in progress, which may be the last use of a file about to be truncated.
    const std::scoped_lock locked(reading_);
    return read_checked<ProfileReport>(file_.file.bytes(), subject_);
  }();
  raise_if_truncated();
  auto report = unwrap(std::move(read));
  // Another thread may have built them while this one read: the GIL is held again, so the first
  // to get here keeps its records.
  if (!record_) record_.emplace(std::move(report));
  return *record_;
}

std::optional<PackageError> ReportFile::refused_kind() const {
  auto format = expect_format(file_.file.bytes(), FileFormat::profile_report, subject_);
  if (format) return std::nullopt;
  return std::move(format.error());
}

RecordView<ProfileReport> open_report_file(const std::filesystem::path& path, py::handle file) {
  std::shared_ptr<ReportFile> report;
  auto opened = [&]() -> std::expected<void, PackageError> {
    py::gil_scoped_release released;
    auto guarded = GuardedFile::open(path);
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    report = std::make_shared<ReportFile>(std::move(*guarded), file_subject(path));
    return report->open();
  }();
  if (report) report->raise_if_truncated();
  unwrap_file(std::move(opened), file);
  auto* records = report.get();
  return {TreePlace<ProfileReport>(
      std::move(report), [records] { return &records->records(); }, "ProfileReport")};
}

ReportFile* unbuilt_file(const TreePlace<ProfileReport>& report) {
  auto* file = dynamic_cast<ReportFile*>(report.root().get());
  return file != nullptr && !file->built() ? file : nullptr;
}

}  // namespace quv_package::python
