// The profile codec: profile reports to and from framed messages, and the one encoding of a
// profile step, shared with packages.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "capnp_error.hpp"
#include "capnp_values.hpp"
#include "framed_message.hpp"
#include "message_reader.hpp"
#include "profile_step_reading.hpp"
#include "quv_package/format.hpp"
#include "quv_package/profile_records.hpp"
#include "record_budget.hpp"
#include "record_reading.hpp"
#include "utf8.hpp"

namespace quv_package {
namespace {

namespace prof = profile_capnp;

template <class T>
using Expected = std::expected<T, PackageError>;

// Reads the name before the value, both through read_text_into with the caller's budget. The first
// failure is returned and the partly filled entry is dropped.
Expected<ProfileMetadata> read_metadata_entry(prof::MetadataEntry::Reader reader,
                                              detail::RecordBudget& budget) {
  ProfileMetadata entry;
  if (auto name = detail::read_text_into(entry.name, reader.getName(), budget); !name) {
    return std::unexpected(std::move(name).error());
  }
  if (auto value = detail::read_text_into(entry.value, reader.getValue(), budget); !value) {
    return std::unexpected(std::move(value).error());
  }
  return entry;
}

// Takes no budget, because it reads only numbers and an enumerant.
Expected<ProfileExchangeActivity> read_activity(prof::ExchangeActivity::Reader reader) {
  ProfileExchangeActivity activity;
  activity.fanout = reader.getFanout();
  activity.paired = reader.getPaired();
  // The schema enumerant is cast to its raw 16-bit value and checked by
  // exchange_activity_kind_from. A value the local enum does not know becomes a schema_enum error
  // rather than an out-of-range enum value.
  const auto kind = exchange_activity_kind_from(static_cast<std::uint16_t>(reader.getKind()));
  if (!kind) return std::unexpected(PackageError::schema_enum(kind.error()));
  activity.kind = *kind;
  activity.start_cycle = reader.getStartCycle();
  activity.end_cycle = reader.getEndCycle();
  return activity;
}

Expected<CycleSample> read_sample(prof::CycleSample::Reader reader, detail::RecordBudget& budget) {
  auto step = detail::convert_profile_step(reader.getStep(), budget);
  if (!step) return std::unexpected(std::move(step).error());
  return CycleSample{std::move(*step), reader.getStartCycle(), reader.getEndCycle()};
}

// Samples are read through read_list with the same budget as the rest of the message, so every
// sample's step draws on one shared allowance.
Expected<TileProfile> read_tile(prof::TileProfile::Reader reader, detail::RecordBudget& budget) {
  auto samples = detail::read_list<CycleSample>(
      reader.getSamples(), budget,
      [&budget](prof::CycleSample::Reader sample) { return read_sample(sample, budget); });
  if (!samples) return std::unexpected(std::move(samples).error());
  return TileProfile{reader.getPhysicalTile(), std::move(*samples)};
}

Expected<ProfileReport> read_report(prof::Profile::Reader reader, detail::RecordBudget& budget) {
  const std::uint32_t version = reader.getSchemaVersion();
  // Both bounds are inclusive: any version from oldest_profile_schema_version through
  // profile_schema_version is accepted. A version outside that range fails before anything is
  // charged to the budget.
  if (version < oldest_profile_schema_version || version > profile_schema_version) {
    return std::unexpected(
        PackageError::invalid(fmt::format("unsupported profile schema version {}", version)));
  }
  // The report itself is charged as one record before any of its tiles are read.
  if (auto charged = budget.charge_records<ProfileReport>(1); !charged) {
    return std::unexpected(std::move(charged).error());
  }
  auto tiles = detail::read_list<TileProfile>(
      reader.getTiles(), budget,
      [&budget](prof::TileProfile::Reader tile) { return read_tile(tile, budget); });
  if (!tiles) return std::unexpected(std::move(tiles).error());
  return ProfileReport{reader.getClockHz(), std::move(*tiles)};
}

// The cycles are set first, then the step is written into the sample's own step struct.
void write_sample(prof::CycleSample::Builder sample, const CycleSample& record) {
  sample.setStartCycle(record.start_cycle);
  sample.setEndCycle(record.end_cycle);
  record.step.write(sample.initStep());
}

}  // namespace

// Fields and lists are written in one fixed order, so equal steps give equal bytes in both
// packages and profile reports.
void ProfileStep::write(prof::ProfileStep::Builder builder) const {
  builder.setLocalIndex(local_index);
  builder.setPhase(phase);
  builder.setEpoch(epoch);
  builder.setOperation(detail::as_text(operation));
  // static_cast keeps the numeric value, so StepKind's values must match the schema's enumerants.
  // Reading checks them back with step_kind_from.
  builder.setKind(static_cast<prof::StepKind>(kind));
  builder.setKernel(detail::as_text(kernel));
  builder.setExchangeEventCycles(exchange_event_cycles);
  detail::fill_list(builder.initMetadata(detail::list_count(metadata.size())), metadata,
                    [](prof::MetadataEntry::Builder entry, const ProfileMetadata& record) {
                      entry.setName(detail::as_text(record.name));
                      entry.setValue(detail::as_text(record.value));
                    });
  detail::fill_list(
      builder.initExchangeActivities(detail::list_count(exchange_activities.size())),
      exchange_activities,
      [](prof::ExchangeActivity::Builder activity, const ProfileExchangeActivity& record) {
        // The same rule holds for exchange activity kinds; on read they are checked by
        // exchange_activity_kind_from.
        activity.setKind(static_cast<prof::ExchangeActivityKind>(record.kind));
        activity.setStartCycle(record.start_cycle);
        activity.setEndCycle(record.end_cycle);
        activity.setFanout(record.fanout);
        activity.setPaired(record.paired);
      });
}

namespace detail {

// Reads fields in a fixed order and stops at the first failure. Texts and lists draw on the
// caller's budget, which keeps whatever was charged before a failure.
std::expected<ProfileStep, PackageError> convert_profile_step(prof::ProfileStep::Reader reader,
                                                              RecordBudget& budget) {
  ProfileStep step;
  step.local_index = reader.getLocalIndex();
  step.phase = reader.getPhase();
  step.epoch = reader.getEpoch();
  if (auto operation = read_text_into(step.operation, reader.getOperation(), budget); !operation) {
    return std::unexpected(std::move(operation).error());
  }
  const auto kind = step_kind_from(static_cast<std::uint16_t>(reader.getKind()));
  // An unknown step kind fails here, before the kernel text or any list is read.
  if (!kind) return std::unexpected(PackageError::schema_enum(kind.error()));
  step.kind = *kind;
  if (auto kernel = read_text_into(step.kernel, reader.getKernel(), budget); !kernel) {
    return std::unexpected(std::move(kernel).error());
  }
  auto metadata = read_list<ProfileMetadata>(
      reader.getMetadata(), budget,
      [&budget](prof::MetadataEntry::Reader entry) { return read_metadata_entry(entry, budget); });
  if (!metadata) return std::unexpected(std::move(metadata).error());
  step.metadata = std::move(*metadata);
  auto activities =
      read_list<ProfileExchangeActivity>(reader.getExchangeActivities(), budget, read_activity);
  if (!activities) return std::unexpected(std::move(activities).error());
  step.exchange_activities = std::move(*activities);
  step.exchange_event_cycles = reader.getExchangeEventCycles();
  return step;
}

}  // namespace detail

// No enclosing read supplies a budget here, so one is built from the reader's own part. The
// conversion then runs under guard_capnp.
std::expected<ProfileStep, PackageError> ProfileStep::read(prof::ProfileStep::Reader reader) {
  return detail::guard_capnp([&] {
    auto budget = detail::budget_of_part(reader);
    return detail::convert_profile_step(reader, budget);
  });
}

std::expected<void, PackageError> ProfileReport::write(std::vector<std::uint8_t>& sink) const {
  return detail::write_framed_message<prof::Profile>(sink, *this, [&](prof::Profile::Builder root) {
    // Always stamps the newest schema version, even though read accepts older ones.
    root.setSchemaVersion(profile_schema_version);
    root.setClockHz(clock_hz);
    detail::fill_list(root.initTiles(detail::list_count(tiles.size())), tiles,
                      [](prof::TileProfile::Builder tile, const TileProfile& record) {
                        tile.setPhysicalTile(record.physical_tile);
                        // Sample lists are allocated tile by tile in list order, after the tile
                        // list itself.
                        detail::fill_list(
                            tile.initSamples(detail::list_count(record.samples.size())),
                            record.samples, write_sample);
                      });
  });
}

std::expected<ProfileReport, PackageError> ProfileReport::read(
    std::span<const std::uint8_t> source) {
  return detail::guard_capnp([&]() -> Expected<ProfileReport> {
    // The framing is parsed before anything else, and its failure is returned unchanged.
    auto message = detail::FramedMessage::parse(source);
    if (!message) return std::unexpected(message.error());
    // The budget is sized from the message's byte count, and that one budget is passed through
    // every nested read.
    detail::RecordBudget budget(message->message_bytes());
    return read_report(message->root<prof::Profile>(), budget);
  });
}

}  // namespace quv_package
