// The one encoding of a profile step, shared by the package and the report codecs.
#include "codec/profile_step_codec.hpp"

#include <utility>

#include "codec/capnp_values.hpp"
#include "codec/record_reading.hpp"

namespace quv_package::detail {
namespace {

namespace prof = profile_capnp;

// Every reader here reports a `PackageError` on failure.
template <class T>
using Expected = std::expected<T, PackageError>;

// Reads both texts of an entry into `entry`, charging each to `budget`. `FieldReads` names the
// first field that failed.
Expected<void> read_metadata_entry(prof::MetadataEntry::Reader reader, ProfileMetadata& entry,
                                   RecordBudget& budget) {
  FieldReads fields(reader);
  fields("name", [&] { return read_text_into(entry.name, reader.getName(), budget); });
  fields("value", [&] { return read_text_into(entry.value, reader.getValue(), budget); });
  return std::move(fields).finish();
}

// Makes the same text checks and budget charges as `read_metadata_entry` but keeps nothing, so
// skipping the lists costs the same budget as keeping them.
Expected<void> check_metadata_entry(prof::MetadataEntry::Reader reader, RecordBudget& budget) {
  FieldReads fields(reader);
  fields("name", [&] { return check_text(reader.getName(), budget); });
  fields("value", [&] { return check_text(reader.getValue(), budget); });
  return std::move(fields).finish();
}

// The activity's kind into `kind`, when it is one of the enumeration.
Expected<void> read_activity_kind(prof::ExchangeActivity::Reader reader,
                                  ExchangeActivityKind& kind_read) {
  // The kind is widened to a plain number so that an undefined number on the wire reaches the
  // range check and is refused as a schema enumeration error.
  const auto kind = exchange_activity_kind_from(static_cast<std::uint16_t>(reader.getKind()));
  if (!kind) return std::unexpected(PackageError::schema_enum(kind.error()));
  kind_read = *kind;
  return {};
}

// Only whether the kind is defined matters here, so the decoded value goes into a throwaway.
Expected<void> check_activity(prof::ExchangeActivity::Reader reader) {
  ExchangeActivityKind ignored{};
  FieldReads fields(reader);
  fields("kind", [&] { return read_activity_kind(reader, ignored); });
  return std::move(fields).finish();
}

Expected<void> read_activity(prof::ExchangeActivity::Reader reader,
                             ProfileExchangeActivity& activity) {
  // These scalars cannot fail, so they are read outside `FieldReads`.
  activity.fanout = reader.getFanout();
  activity.paired = reader.getPaired();
  FieldReads fields(reader);
  fields("kind", [&] { return read_activity_kind(reader, activity.kind); });
  activity.start_cycle = reader.getStartCycle();
  activity.end_cycle = reader.getEndCycle();
  return std::move(fields).finish();
}

}  // namespace

// Writes scalars directly and passes every text through `texts`. The metadata and exchange
// activity lists are sized exactly to the step's records.
void write_profile_step(prof::ProfileStep::Builder builder, const ProfileStep& step,
                        TextCheck& texts) {
  builder.setLocalIndex(step.local_index);
  builder.setPhase(step.phase);
  builder.setEpoch(step.epoch);
  builder.setOperation(texts.text(step.operation));
  // The record and schema enumerations share numbers, which the asserts on their last enumerators
  // check, so the cast keeps the value.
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
              // The same shared numbering makes this cast keep the activity's kind.
              activity.setKind(static_cast<prof::ExchangeActivityKind>(record.kind));
              activity.setStartCycle(record.start_cycle);
              activity.setEndCycle(record.end_cycle);
              activity.setFanout(record.fanout);
              activity.setPaired(record.paired);
            });
}

std::expected<void, PackageError> convert_profile_step(prof::ProfileStep::Reader reader,
                                                       ProfileStep& step, RecordBudget& budget,
                                                       bool keep_lists) {
  step.local_index = reader.getLocalIndex();
  step.phase = reader.getPhase();
  step.epoch = reader.getEpoch();
  FieldReads fields(reader);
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
    if (!keep_lists) {
      // The list is cleared so a reused record does not carry entries from an earlier step into a
      // read that keeps no lists.
      step.metadata.clear();
      return check_list<ProfileMetadata>(reader.getMetadata(), budget, [&](auto entry) {
        return check_metadata_entry(entry, budget);
      });
    }
    return read_list_into(step.metadata, reader.getMetadata(), budget,
                          with_budget(budget, read_metadata_entry));
  });
  fields("exchange_activities", [&] {
    if (!keep_lists) {
      // Cleared for the same reason as the metadata. The activities are still checked and charged
      // one by one.
      step.exchange_activities.clear();
      return check_list<ProfileExchangeActivity>(reader.getExchangeActivities(), budget,
                                                 check_activity);
    }
    return read_list_into(step.exchange_activities, reader.getExchangeActivities(), budget,
                          read_activity);
  });
  // A scalar that cannot fail. It is set even when an earlier field failed, and `finish` then
  // reports that earlier failure.
  step.exchange_event_cycles = reader.getExchangeEventCycles();
  return std::move(fields).finish();
}

}  // namespace quv_package::detail
