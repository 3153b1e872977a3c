// Packages and profile reports as files: read and decode, or encode and write whole.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atomic_file.hpp"
#include "input_file.hpp"
#include "quv_package/profile_report_reader.hpp"
#include "read_failure.hpp"
#include "tool_error.hpp"

namespace quvpkg {

// `Record` is quv_package::Application or quv_package::ProfileReport, read from `bytes`, the
// contents of `path`. Whatever the reader takes is read; a refusal of a file that holds the other
// format or JSON text says so (`refused_input`), any other is the library's sentence after `path`.
template <class Record>
[[nodiscard]] std::expected<Record, ToolError> read_record(std::string_view path,
                                                           std::span<const std::uint8_t> bytes) {
  auto record = Record::read(bytes);
  if (!record) {
    return std::unexpected(
        refused_input(path, bytes, quv_package::format_of<Record>, record.error()));
  }
  return std::move(*record);
}

template <class Record>
[[nodiscard]] std::expected<Record, ToolError> load_record(std::string_view path) {
  auto bytes = read_input(path, Extent::framed_message);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return read_record<Record>(path, bytes->bytes());
}

// A profile report opened for reading a tile at a time; `file` keeps the watch over the bytes the
// reader owns.
struct OpenedReport {
  InputFile file;
  quv_package::ProfileReportReader reader;
};

// How much of a report a command reads: every tile's every field (its pages are then mapped in
// at once), or what it needs, tile by tile.
enum class ReportReading : std::uint8_t { as_needed, every_byte };

// The report in `path`, its header read and checked; refused as `load_record` refuses it.
[[nodiscard]] inline std::expected<OpenedReport, ToolError> open_report(
    std::string_view path, ReportReading reading = ReportReading::as_needed) {
  auto bytes = read_input(path, Extent::framed_message);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (reading == ReportReading::every_byte) bytes->map_all_pages();
  if (auto other = other_format(path, bytes->bytes(), quv_package::FileFormat::profile_report)) {
    return std::unexpected(std::move(*other));
  }
  // The reader owns the buffer, so that a comparison can give the first report's pages back
  // before it reads the second; the bytes keep their address and stay watched.
  auto reader = quv_package::ProfileReportReader::open(bytes->take_file());
  if (!reader) return std::unexpected(file_error(path, reader.error()));
  return OpenedReport{.file = std::move(*bytes), .reader = std::move(*reader)};
}

// Encodes `record` (a package is validated first) and writes it whole to `path`; nothing is
// written when encoding fails.
template <class Record>
[[nodiscard]] std::expected<void, ToolError> save_record(std::string_view path,
                                                         const Record& record) {
  std::vector<std::uint8_t> bytes;
  if (auto written = record.write(bytes); !written) {
    return std::unexpected(file_error(path, written.error()));
  }
  return write_output(path, std::span<const std::uint8_t>(bytes));
}

}  // namespace quvpkg
