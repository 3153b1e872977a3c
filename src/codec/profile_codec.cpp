// The profile report codec: profile reports to and from framed messages.
#include <string>
#include <utility>

#include <capnp/any.h>
#include <fmt/format.h>

#include "codec/capnp_values.hpp"
#include "codec/encoded_size.hpp"
#include "codec/profile_step_codec.hpp"
#include "codec/record_reading.hpp"
#include "codec/text_check.hpp"
#include "framing/message_reader.hpp"
#include "framing/message_writer.hpp"
#include "quv_package/format.hpp"
#include "quv_package/profile_records.hpp"
#include "support/capnp_error.hpp"
#include "validation/record_budget.hpp"
#include "validation/utf8.hpp"

namespace quv_package {
namespace {

namespace prof = profile_capnp;

template <class T>
using Expected = std::expected<T, PackageError>;

Expected<void> read_sample(prof::CycleSample::Reader reader, CycleSample& sample,
                           detail::RecordBudget& budget) {
  detail::FieldReads fields;
  // A null step pointer reads as the default step, as Cap'n Proto reads any absent struct.
  fields("step",
         [&] { return detail::convert_profile_step(reader.getStep(), sample.step, budget); });
  sample.start_cycle = reader.getStartCycle();
  sample.end_cycle = reader.getEndCycle();
  return std::move(fields).finish();
}

Expected<void> read_tile(prof::TileProfile::Reader reader, TileProfile& tile,
                         detail::RecordBudget& budget) {
  detail::FieldReads fields;
  fields("samples", [&] {
    return detail::read_list_into(tile.samples, reader.getSamples(), budget,
                                  detail::with_budget(budget, read_sample));
  });
  tile.physical_tile = reader.getPhysicalTile();
  return std::move(fields).finish();
}

Expected<ProfileReport> read_report(prof::Profile::Reader reader, detail::RecordBudget& budget) {
  const std::uint32_t version = reader.getSchemaVersion();
  if (version < oldest_profile_schema_version || version > profile_schema_version) {
    return std::unexpected(
        PackageError::invalid(fmt::format("unsupported profile schema version {}", version)));
  }
  ProfileReport report{.clock_hz = 0, .tiles = {}};
  detail::FieldReads fields;
  fields("tiles", [&]() -> Expected<void> {
    const auto tiles = reader.getTiles();
    // The platform reads a list of bytes as structs too: a package's compiler version would make a
    // report of nonsense.
    if (tiles.size() != 0 &&
        capnp::AnyList::Reader(tiles).getElementSize() == capnp::ElementSize::BYTE) {
      return std::unexpected(PackageError::capnp(CapnpError{
          CapnpError::Kind::Failed, "a text where a list of tile profiles is expected"}));
    }
    return detail::read_list_into(report.tiles, tiles, budget,
                                  detail::with_budget(budget, read_tile));
  });
  report.clock_hz = reader.getClockHz();
  if (auto read = std::move(fields).finish(); !read)
    return std::unexpected(std::move(read).error());
  return report;
}

}  // namespace

std::expected<void, PackageError> ProfileReport::write(std::vector<std::uint8_t>& sink) const {
  return detail::guard_capnp([&]() -> std::expected<void, PackageError> {
    const auto words = detail::encoded_words(*this);
    if (!words) return detail::write_refusal(*this);
    detail::MessageWriter writer(sink, *words);
    auto texts = detail::TextCheck::checking();
    auto root = writer.builder().initRoot<prof::Profile>();
    root.setSchemaVersion(profile_schema_version);
    root.setClockHz(clock_hz);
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
    if (!texts.all_valid()) return detail::write_refusal(*this);
    writer.commit();
    return {};
  });
}

std::expected<ProfileReport, PackageError> ProfileReport::read(std::span<const std::uint8_t> source,
                                                               const ReadOptions& options) {
  return detail::guard_capnp([&]() -> Expected<ProfileReport> {
    auto message = detail::FramedMessage::parse(source);
    if (!message) return std::unexpected(std::move(message).error());
    detail::RecordBudget budget(message->message_bytes(), options);
    return read_report(message->root<prof::Profile>(), budget);
  });
}

}  // namespace quv_package
