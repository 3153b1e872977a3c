// A ProfileReport opened from a file: the tree of its records is built only when a record is
// touched (`report.tiles`, `report.clock_hz`, an edit, write, repr). Until then its analyses
// (to_pandas, table, compare, the summaries, to_chrome_trace) read the mapped file a tile at a
// time, holding one tile's records and never the report's; once built, they use the records, which
// may have been edited.
//
// Reading the file accepts and refuses what ProfileReport.read does, with the same sentences; a
// fault in a tile is raised by the call that reads it. A truncation of the file under the mapping
// raises PackageError (kind Io) from that call, as for a PackageView.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "errors.hpp"
#include "guarded_file.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/profile_report_reader.hpp"
#include "record_tree.hpp"

namespace quv_package::python {

class ReportFile final : public RecordRoot {
 public:
  // The report in `file`; `subject` names the file in a refusal of another kind of file
  // ("'app.quvpkg' is an application package, not a profile report"). Call `open` next.
  ReportFile(GuardedFile file, std::string subject)
      : file_(std::move(file)), subject_(std::move(subject)) {}

  // Checks the report's header, as ProfileReport.read does before its first tile. Runs without the
  // GIL; call `raise_if_truncated` after it.
  [[nodiscard]] std::expected<void, PackageError> open();
  // Raises PackageError (kind Io) if the file was found truncated. Call with the GIL held.
  void raise_if_truncated() const;

  // The report's records, built from the file on first use. Call with the GIL held; raises the
  // reading's failure.
  [[nodiscard]] ProfileReport& records();
  // Whether the records were built: from then on they, not the file, are the report.
  [[nodiscard]] bool built() const noexcept { return record_.has_value(); }
  // The clock in the report's header.
  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return reader_->clock_hz(); }
  // The bytes of the file read.
  [[nodiscard]] std::size_t byte_count() const noexcept { return file_.file.bytes().size(); }

  // Runs `operation(ProfileReportReader&)`, which returns a std::expected, on the file without the
  // GIL, one caller at a time, and returns its value or raises its failure as `records` would.
  template <class Operation>
  auto stream(Operation&& operation) {
    auto result = [&] {
      py::gil_scoped_release released;
      const std::scoped_lock locked(reading_);
      return worded(operation(*reader_));
    }();
    raise_if_truncated();
    return unwrap(std::move(result));
  }

  // `operation(reader_a, reader_b)` for two reports, which may be one: without the GIL, holding
  // both locks. Failures as `stream`'s, the first report's first.
  template <class Operation>
  static auto stream_both(ReportFile& a, ReportFile& b, Operation&& operation) {
    auto result = [&] {
      py::gil_scoped_release released;
      if (&a == &b) {
        const std::scoped_lock locked(a.reading_);
        return a.worded(operation(*a.reader_, *a.reader_));
      }
      const std::scoped_lock locked(a.reading_, b.reading_);
      auto both = operation(*a.reader_, *b.reader_);
      // Whose tile failed is not told: both files get a chance to word it as another kind.
      return b.worded(a.worded(std::move(both)));
    }();
    a.raise_if_truncated();
    b.raise_if_truncated();
    return unwrap(std::move(result));
  }

 private:
  // A failure of reading the file, worded as `read_checked` words ProfileReport.read's.
  template <class T>
  std::expected<T, PackageError> worded(std::expected<T, PackageError>&& result) const {
    if (!result) {
      if (auto other = refused_kind(); other) return std::unexpected(std::move(*other));
    }
    return std::move(result);
  }
  // The refusal of the file as another kind of file, if it is one.
  [[nodiscard]] std::optional<PackageError> refused_kind() const;

  GuardedFile file_;  // before `reader_`, which reads its bytes
  std::string subject_;
  std::optional<ProfileReportReader> reader_;
  std::mutex reading_;  // moving the reader
  std::optional<ProfileReport> record_;
};

// ProfileReport.open(path): the report whose header was checked, its records not yet read.
[[nodiscard]] RecordView<ProfileReport> open_report_file(const std::filesystem::path& path,
                                                         py::handle file);

// The file of `report` while its analyses read it a tile at a time: the report came from
// ProfileReport.open and its records were not built. Null otherwise. Call with the GIL held.
[[nodiscard]] ReportFile* unbuilt_file(const TreePlace<ProfileReport>& report);

// How many rows the samples of some tiles make, for reserving: the samples when known (from
// records), else 0; how many tiles they are; and, from a file, a bound on the samples that a
// reservation made before they are counted keeps to: a sample takes a word of the file unless its
// elements are empty (then the rows grow as they are read).
struct TileRows {
  std::size_t samples = 0;
  std::size_t tiles = 0;
  std::size_t most_samples = 0;
};

// Calls `start(clock_hz, TileRows)`, then `visit(const TileProfile&)` for every tile of `report` in
// order, without the GIL: a tile at a time from its file while its records are not built, else from
// its records holding a read of them. Raises the reading's failure. Tiles from the file hold what
// `fields` asks for; tiles from records hold everything.
template <class Start, class Visit>
void for_each_report_tile(const TreePlace<ProfileReport>& report, Start&& start, Visit&& visit,
                          TileFields fields = TileFields::all) {
  if (auto* file = unbuilt_file(report)) {
    file->stream([&](ProfileReportReader& reader) {
      start(reader.clock_hz(),
            TileRows{.tiles = reader.tile_count(), .most_samples = file->byte_count() / 8});
      return reader.for_each_tile(visit, fields);
    });
    return;
  }
  reading_without_gil(report, [&](const ProfileReport& records) {
    TileRows rows{.tiles = records.tiles.size()};
    for (const auto& tile : records.tiles) rows.samples += tile.samples.size();
    rows.most_samples = rows.samples;
    start(records.clock_hz, rows);
    for (const auto& tile : records.tiles) visit(tile);
    return true;
  });
}

// `analysis(source)` of `report`, without the GIL, where the library reads either source:
// `ProfileReportReader&` while its records are not built, else `const ProfileReport&`. The
// analysis returns a value or, for a reader, a std::expected of it; raises the reading's failure.
template <class Analysis>
auto analyse_report(const TreePlace<ProfileReport>& report, Analysis&& analysis) {
  if (auto* file = unbuilt_file(report)) return file->stream(analysis);
  return reading_without_gil(report, analysis);
}

}  // namespace quv_package::python
