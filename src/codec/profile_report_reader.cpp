// The profile report reader: the report's header once, then one tile at a time into records the
// caller reuses. `ProfileReport::read` reads every tile through it.
#include "quv_package/profile_report_reader.hpp"

#include <optional>
#include <utility>

#include <capnp/any.h>
#include <fmt/format.h>

#include "codec/profile_step_codec.hpp"
#include "codec/record_reading.hpp"
#include "framing/message_reader.hpp"
#include "quv_package/format.hpp"
#include "quv_package/profile.capnp.h"
#include "support/capnp_error.hpp"
#include "validation/record_budget.hpp"

namespace quv_package {
namespace {

namespace prof = profile_capnp;

template <class T>
using Expected = std::expected<T, PackageError>;

Expected<void> read_sample(prof::CycleSample::Reader reader, CycleSample& sample,
                           detail::RecordBudget& budget, TileFields kept) {
  detail::FieldReads fields(reader);
  // A null step pointer reads as the default step, as Cap'n Proto reads any absent struct.
  fields("step", [&] {
    return detail::convert_profile_step(reader.getStep(), sample.step, budget,
                                        kept == TileFields::all);
  });
  sample.start_cycle = reader.getStartCycle();
  sample.end_cycle = reader.getEndCycle();
  return std::move(fields).finish();
}

Expected<void> read_tile_profile(prof::TileProfile::Reader reader, TileProfile& tile,
                                 detail::RecordBudget& budget, TileFields kept) {
  detail::FieldReads fields(reader);
  fields("samples", [&] {
    return detail::read_list_into(tile.samples, reader.getSamples(), budget,
                                  [&](prof::CycleSample::Reader sample, CycleSample& record) {
                                    return read_sample(sample, record, budget, kept);
                                  });
  });
  tile.physical_tile = reader.getPhysicalTile();
  return std::move(fields).finish();
}

}  // namespace

struct ProfileReportReader::State {
  // Declared first so that it outlives the message that reads its bytes.
  std::optional<FileBuffer> file;
  detail::FramedMessage message;
  std::uint64_t clock_hz = 0;
  capnp::List<prof::TileProfile>::Reader tiles{};
  // The budget left once the header was charged, and what reading in order has left of it.
  detail::RecordBudget after_header;
  detail::RecordBudget budget;
  std::size_t next = 0;
};

ProfileReportReader::ProfileReportReader(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
ProfileReportReader::ProfileReportReader(ProfileReportReader&&) noexcept = default;
ProfileReportReader& ProfileReportReader::operator=(ProfileReportReader&&) noexcept = default;
ProfileReportReader::~ProfileReportReader() = default;

// The header as `ProfileReport::read` checks it: the version, then the report and its tile list
// charged to the message's budget.
std::expected<ProfileReportReader, PackageError> ProfileReportReader::open_source(
    std::span<const std::uint8_t> source, std::optional<FileBuffer> file,
    const ReadOptions& options) {
  return detail::guard_capnp([&]() -> Expected<ProfileReportReader> {
    auto message = detail::FramedMessage::parse(source);
    if (!message) return std::unexpected(std::move(message).error());
    const wire::ReadingMessage reading(message->segments());
    const auto root = message->root<prof::Profile>();
    const std::uint32_t version = root.getSchemaVersion();
    if (version < oldest_profile_schema_version || version > profile_schema_version) {
      return std::unexpected(
          PackageError::invalid(fmt::format("unsupported profile schema version {}", version)));
    }
    detail::RecordBudget budget(message->message_bytes(), options);
    capnp::List<prof::TileProfile>::Reader tiles;
    detail::FieldReads fields(root);
    fields("tiles", [&]() -> Expected<void> {
      tiles = root.getTiles();
      // The platform reads a list of bytes as structs too: a package's compiler version would
      // make a report of nonsense.
      if (tiles.size() != 0 &&
          capnp::AnyList::Reader(tiles).getElementSize() == capnp::ElementSize::BYTE) {
        return std::unexpected(PackageError::capnp(CapnpError{
            CapnpError::Kind::Failed, "a text where a list of tile profiles is expected"}));
      }
      return budget.charge_list(tiles, sizeof(TileProfile));
    });
    if (auto read = std::move(fields).finish(); !read) {
      return std::unexpected(std::move(read).error());
    }
    const std::uint64_t clock_hz = root.getClockHz();
    return ProfileReportReader(std::make_unique<State>(State{
        .file = std::move(file),
        .message = std::move(*message),
        .clock_hz = clock_hz,
        .tiles = tiles,
        .after_header = budget,
        .budget = budget,
        .next = 0,
    }));
  });
}

std::expected<ProfileReportReader, PackageError> ProfileReportReader::open(
    std::span<const std::uint8_t> source, const ReadOptions& options) {
  return open_source(source, std::nullopt, options);
}

std::expected<ProfileReportReader, PackageError> ProfileReportReader::open(
    FileBuffer file, const ReadOptions& options) {
  // The bytes keep their address when the buffer moves into the reader.
  const auto source = file.bytes();
  return open_source(source, std::move(file), options);
}

std::uint64_t ProfileReportReader::clock_hz() const noexcept {
  return state_->clock_hz;
}

std::size_t ProfileReportReader::tile_count() const noexcept {
  return state_->tiles.size();
}

std::size_t ProfileReportReader::next_tile() const noexcept {
  return state_->next;
}

std::expected<void, PackageError> ProfileReportReader::read_tile(std::size_t index,
                                                                 TileProfile& tile,
                                                                 TileFields fields) {
  if (index >= tile_count()) {
    return std::unexpected(PackageError::invalid(
        fmt::format("tile index {} is out of range for {} tiles", index, tile_count())));
  }
  State& state = *state_;
  // Read in order, the tiles share one budget, as in a whole read; a jump charges from there.
  if (index != state.next) state.budget = state.after_header;
  state.next = index + 1;
  return detail::guard_capnp([&]() -> Expected<void> {
    const wire::ReadingMessage reading(state.message.segments());
    auto read =
        read_tile_profile(state.tiles[static_cast<unsigned>(index)], tile, state.budget, fields);
    if (!read) return std::unexpected(std::move(read.error().in_element(index).in_field("tiles")));
    return {};
  });
}

void ProfileReportReader::release_pages() const noexcept {
  if (state_->file) state_->file->release_pages();
}

std::expected<bool, PackageError> ProfileReportReader::read_next(TileProfile& tile,
                                                                 TileFields fields) {
  if (state_->next >= tile_count()) return false;
  if (auto read = read_tile(state_->next, tile, fields); !read)
    return std::unexpected(read.error());
  return true;
}

}  // namespace quv_package
