// Profile records: what ran on each profiled tile and between which two cycle-counter readings.
//
// Plain values with structural equality. `ProfileStep` is shared with packages: it is the element
// of a tile profile plan. The codec operations (`write`, `read`) live beside the records they
// encode; they never throw.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quv_package/error.hpp"
#include "quv_package/profile.capnp.h"

namespace quv_package {

enum class StepKind : std::uint16_t { Exchange = 0, Compute = 1, Synchronization = 2, Idle = 3 };

enum class ExchangeActivityKind : std::uint16_t { Send = 0, Receive = 1, PartnerBusy = 2 };

// Checked conversions from a stored 16-bit number; an undefined number is returned unchanged
// inside NotInSchema.
[[nodiscard]] std::expected<StepKind, NotInSchema> step_kind_from(std::uint16_t value) noexcept;
[[nodiscard]] std::expected<ExchangeActivityKind, NotInSchema> exchange_activity_kind_from(
    std::uint16_t value) noexcept;

struct ProfileMetadata {
  std::string name{};
  std::string value{};

  bool operator==(const ProfileMetadata&) const = default;
};

struct ProfileExchangeActivity {
  std::uint16_t fanout = 0;
  bool paired = false;
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  bool operator==(const ProfileExchangeActivity&) const = default;
};

struct ProfileStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation{};
  StepKind kind = StepKind::Exchange;
  std::string kernel{};
  std::vector<ProfileMetadata> metadata{};
  std::vector<ProfileExchangeActivity> exchange_activities{};
  std::uint32_t exchange_event_cycles = 0;

  bool operator==(const ProfileStep&) const = default;

  // Fills a freshly initialised `profile_step` struct. Lists longer than the format allows must
  // have been refused by the caller (see the report and package writers).
  void write(profile_capnp::ProfileStep::Builder builder) const;

  // Reads one `profile_step` struct. Fails with Capnp (malformed pointer), Utf8 (a text) or
  // SchemaEnum (an undefined step or activity kind), in field order.
  [[nodiscard]] static std::expected<ProfileStep, PackageError> read(
      profile_capnp::ProfileStep::Reader reader);
};

struct CycleSample {
  ProfileStep step{};
  std::uint32_t start_cycle = 0;
  // May be below `start_cycle`: the counter is 32 bits wide and wraps. Nothing reorders them.
  std::uint32_t end_cycle = 0;

  bool operator==(const CycleSample&) const = default;
};

struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples{};

  bool operator==(const TileProfile&) const = default;
};

struct ProfileReport {
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles{};

  bool operator==(const ProfileReport&) const = default;

  // Appends one framed report message (schema version 5) to `sink`, built as one segment. Fails
  // with Invalid naming the first field, in field order, that cannot be encoded, for example
  // "tiles[0].samples[3].step.kernel is not valid utf-8: invalid byte sequence at byte 2":
  // - "{field} is too long: {n} bytes, at most 536870910" (a text);
  // - "{field} is too long: {n} elements of {w} words, at most 536870911 words" (a struct list);
  // - "{field} is not a step kind: {v}" or "{field} is not an exchange activity kind: {v}";
  // - "{field} is not valid utf-8: invalid byte sequence at byte {n}".
  // `sink` then holds exactly its former bytes. Out of memory fails with Capnp.
  [[nodiscard]] std::expected<void, PackageError> write(std::vector<std::uint8_t>& sink) const;

  // Reads the framed report message at the start of `source`; bytes after it are ignored.
  // Fails with Capnp (framing, pointers, the records' bound of format.hpp), Invalid "unsupported
  // profile schema version N" (versions 1 to 5 are read), Utf8 or SchemaEnum; a field's failure
  // names its path ("tiles[0].samples[3].step.kernel"). It reads whatever message holds a valid
  // version, a package too (its words make a report of nonsense): `detect_format` tells them apart.
  [[nodiscard]] static std::expected<ProfileReport, PackageError> read(
      std::span<const std::uint8_t> source);
};

}  // namespace quv_package
