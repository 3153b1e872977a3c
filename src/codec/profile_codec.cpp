// The profile report codec: profile reports to and from framed messages.
#include <string>
#include <utility>

#include "codec/capnp_values.hpp"
#include "codec/encoded_size.hpp"
#include "codec/profile_step_codec.hpp"
#include "codec/text_check.hpp"
#include "framing/message_writer.hpp"
#include "quv_package/format.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/profile_report_reader.hpp"
#include "support/capnp_error.hpp"

namespace quv_package {
namespace {

namespace prof = profile_capnp;

}  // namespace

// Encodes the report as one framed message into `sink`. It gives a write refusal when the size
// cannot be computed or when any text fails its check, and it calls `commit` only after both
// checks pass.
std::expected<void, PackageError> ProfileReport::write(std::vector<std::uint8_t>& sink) const {
  return detail::guard_capnp([&]() -> std::expected<void, PackageError> {
    // The word count is computed before anything is built, so the writer is sized up front. A
    // report whose size cannot be counted is refused before any building starts.
    const auto words = detail::encoded_words(*this);
    if (!words) return detail::write_refusal(*this);
    detail::MessageWriter writer(sink, *words);
    // Every text is recorded in checking mode and judged once, after all tiles are filled, so the
    // walk over tiles never stops midway.
    auto texts = detail::TextCheck::checking();
    auto root = writer.builder().initRoot<prof::Profile>();
    // The version is written so a reader can reject reports outside the range it supports.
    root.setSchemaVersion(profile_schema_version);
    root.setClockHz(clock_hz);
    // Tiles, and then each tile's samples, are filled in record order, and each list is sized from
    // its record's length through `list_count`.
    detail::fill_list(root.initTiles(detail::list_count(tiles.size())), tiles,
                      [&](prof::TileProfile::Builder tile, const TileProfile& record) {
                        tile.setPhysicalTile(record.physical_tile);
                        detail::fill_list(
                            tile.initSamples(detail::list_count(record.samples.size())),
                            record.samples,
                            [&](prof::CycleSample::Builder sample, const CycleSample& sampled) {
                              sample.setStartCycle(sampled.start_cycle);
                              sample.setEndCycle(sampled.end_cycle);
                              detail::write_profile_step(sample.initStep(), sampled.step, texts);
                            });
                      });
    // One invalid text anywhere in any step refuses the whole report.
    if (!texts.all_valid()) return detail::write_refusal(*this);
    writer.commit();
    return {};
  });
}

// Opens a reader over `source`, then reads every tile into a report sized from the tile list. The
// first failing tile's error is returned and the partly filled report is dropped.
std::expected<ProfileReport, PackageError> ProfileReport::read(
    std::span<const std::uint8_t> source) {
  auto reader = ProfileReportReader::open(source);
  if (!reader) return std::unexpected(std::move(reader).error());
  ProfileReport report{.clock_hz = reader->clock_hz(), .tiles = {}};
  // Sized once: the reader charged the tile list to the budget when it opened.
  report.tiles.resize(reader->tile_count());
  for (std::size_t index = 0; index < report.tiles.size(); ++index) {
    // Indices are read 0, 1, 2 and so on, each matching the reader's next tile, so the reader
    // never resets its budget and all tiles draw from one budget.
    if (auto read = reader->read_tile(index, report.tiles[index]); !read) {
      return std::unexpected(std::move(read).error());
    }
  }
  return report;
}

}  // namespace quv_package
