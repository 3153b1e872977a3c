// The profile codec: profile reports to and from framed messages, and the one encoding of a
// profile step, shared with packages.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "codec/capnp_values.hpp"
#include "codec/encoded_size.hpp"
#include "codec/profile_step_reading.hpp"
#include "codec/profile_step_writer.hpp"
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

Expected<void> read_metadata_entry(prof::MetadataEntry::Reader reader, ProfileMetadata& entry,
                                   detail::RecordBudget& budget) {
  detail::FieldReads fields;
  fields("name", [&] { return detail::read_text_into(entry.name, reader.getName(), budget); });
  fields("value", [&] { return detail::read_text_into(entry.value, reader.getValue(), budget); });
  return std::move(fields).finish();
}

Expected<void> read_activity(prof::ExchangeActivity::Reader reader,
                             ProfileExchangeActivity& activity) {
  activity.fanout = reader.getFanout();
  activity.paired = reader.getPaired();
  const auto kind = exchange_activity_kind_from(static_cast<std::uint16_t>(reader.getKind()));
  if (!kind) return detail::undefined_enumerant(kind.error(), "kind");
  activity.kind = *kind;
  activity.start_cycle = reader.getStartCycle();
  activity.end_cycle = reader.getEndCycle();
  return {};
}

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
                                  [&budget](prof::CycleSample::Reader sample, CycleSample& record) {
                                    return read_sample(sample, record, budget);
                                  });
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
  if (auto charged = budget.charge_records<ProfileReport>(1); !charged) {
    return std::unexpected(std::move(charged).error());
  }
  ProfileReport report{.clock_hz = 0, .tiles = {}};
  detail::FieldReads fields;
  fields("tiles", [&] {
    return detail::read_list_into(report.tiles, reader.getTiles(), budget,
                                  [&budget](prof::TileProfile::Reader tile, TileProfile& record) {
                                    return read_tile(tile, record, budget);
                                  });
  });
  report.clock_hz = reader.getClockHz();
  if (auto read = std::move(fields).finish(); !read)
    return std::unexpected(std::move(read).error());
  return report;
}

}  // namespace

namespace detail {

void write_profile_step(prof::ProfileStep::Builder builder, const ProfileStep& step,
                        TextCheck& texts) {
  builder.setLocalIndex(step.local_index);
  builder.setPhase(step.phase);
  builder.setEpoch(step.epoch);
  builder.setOperation(texts.text(step.operation));
  builder.setKind(static_cast<prof::StepKind>(step.kind));
  builder.setKernel(texts.text(step.kernel));
  builder.setExchangeEventCycles(step.exchange_event_cycles);
  fill_list(builder.initMetadata(list_count(step.metadata.size())), step.metadata,
            [&](prof::MetadataEntry::Builder entry, const ProfileMetadata& record) {
              entry.setName(texts.text(record.name));
              entry.setValue(texts.text(record.value));
            });
  fill_list(builder.initExchangeActivities(list_count(step.exchange_activities.size())),
            step.exchange_activities,
            [](prof::ExchangeActivity::Builder activity, const ProfileExchangeActivity& record) {
              activity.setKind(static_cast<prof::ExchangeActivityKind>(record.kind));
              activity.setStartCycle(record.start_cycle);
              activity.setEndCycle(record.end_cycle);
              activity.setFanout(record.fanout);
              activity.setPaired(record.paired);
            });
}

}  // namespace detail

void ProfileStep::write(prof::ProfileStep::Builder builder) const {
  auto texts = detail::TextCheck::trusting();
  detail::write_profile_step(builder, *this, texts);
}

namespace detail {

std::expected<void, PackageError> convert_profile_step(prof::ProfileStep::Reader reader,
                                                       ProfileStep& step, RecordBudget& budget) {
  step.local_index = reader.getLocalIndex();
  step.phase = reader.getPhase();
  step.epoch = reader.getEpoch();
  FieldReads fields;
  fields("operation",
         [&] { return read_text_into(step.operation, reader.getOperation(), budget); });
  // A scalar: only an undefined number can fail, and only once the fields before it were read.
  fields("kind", [&]() -> Expected<void> {
    const auto kind = step_kind_from(static_cast<std::uint16_t>(reader.getKind()));
    if (!kind) return std::unexpected(PackageError::schema_enum(kind.error()));
    step.kind = *kind;
    return {};
  });
  fields("kernel", [&] { return read_text_into(step.kernel, reader.getKernel(), budget); });
  fields("metadata", [&] {
    return read_list_into(step.metadata, reader.getMetadata(), budget,
                          [&budget](prof::MetadataEntry::Reader entry, ProfileMetadata& record) {
                            return read_metadata_entry(entry, record, budget);
                          });
  });
  fields("exchange_activities", [&] {
    return read_list_into(step.exchange_activities, reader.getExchangeActivities(), budget,
                          read_activity);
  });
  step.exchange_event_cycles = reader.getExchangeEventCycles();
  return std::move(fields).finish();
}

}  // namespace detail

std::expected<ProfileStep, PackageError> ProfileStep::read(prof::ProfileStep::Reader reader) {
  return detail::guard_capnp([&]() -> Expected<ProfileStep> {
    auto budget = detail::budget_of_part(reader);
    ProfileStep step;
    if (auto read = detail::convert_profile_step(reader, step, budget); !read) {
      return std::unexpected(std::move(read).error());
    }
    return step;
  });
}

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

std::expected<ProfileReport, PackageError> ProfileReport::read(
    std::span<const std::uint8_t> source) {
  return detail::guard_capnp([&]() -> Expected<ProfileReport> {
    auto message = detail::FramedMessage::parse(source);
    if (!message) return std::unexpected(std::move(message).error());
    detail::RecordBudget budget(message->message_bytes());
    return read_report(message->root<prof::Profile>(), budget);
  });
}

}  // namespace quv_package
