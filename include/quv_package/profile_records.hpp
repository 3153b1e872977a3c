// Profile records: what ran on each profiled tile and between which two cycle-counter readings.
//
// Plain values with structural equality. `ProfileStep` is shared with packages: it is the element
// of a tile profile plan.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quv_package/error.hpp"
#include "quv_package/format.hpp"

namespace quv_package {

// The class of a profiled step.
enum class StepKind : std::uint16_t { Exchange = 0, Compute = 1, Synchronization = 2, Idle = 3 };

// The class of one exchange activity of a step.
enum class ExchangeActivityKind : std::uint16_t { Send = 0, Receive = 1, PartnerBusy = 2 };

// Checked conversions from a stored 16-bit number; an undefined number is returned unchanged
// inside NotInSchema.
[[nodiscard]] std::expected<StepKind, NotInSchema> step_kind_from(std::uint16_t value) noexcept;
[[nodiscard]] std::expected<ExchangeActivityKind, NotInSchema> exchange_activity_kind_from(
    std::uint16_t value) noexcept;

// One free-form annotation of a step.
struct ProfileMetadata {
  // The annotation's name ("reason"); names need not be unique within a step.
  std::string name{};
  // Its value, always text ("8").
  std::string value{};

  bool operator==(const ProfileMetadata&) const = default;
};

// One exchange activity of a step. The library stores and compares its numbers, nothing more.
struct ProfileExchangeActivity {
  // The activity's fan-out count.
  std::uint16_t fanout = 0;
  // Whether the activity is paired with a partner's.
  bool paired = false;
  // What the activity does.
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  // Cycle at which the activity starts.
  std::uint32_t start_cycle = 0;
  // Cycle at which it ends.
  std::uint32_t end_cycle = 0;

  bool operator==(const ProfileExchangeActivity&) const = default;
};

// One profiled step, as the tile's profile plan describes it.
struct ProfileStep {
  // Zero-based position of the step in its tile's plan (the validator requires it in a package).
  std::uint32_t local_index = 0;
  // The step's phase number.
  std::uint32_t phase = 0;
  // The step's epoch number.
  std::uint32_t epoch = 0;
  // Name of the operation the step belongs to; may be empty.
  std::string operation{};
  // The step's class.
  StepKind kind = StepKind::Exchange;
  // Name of the kernel the step runs; may be empty.
  std::string kernel{};
  // Free-form annotations, in the producer's order.
  std::vector<ProfileMetadata> metadata{};
  // The step's exchange activities (filled for exchange steps; nothing enforces it).
  std::vector<ProfileExchangeActivity> exchange_activities{};
  // The step's exchange event cycle count; stored and compared, never used in arithmetic.
  std::uint32_t exchange_event_cycles = 0;

  bool operator==(const ProfileStep&) const = default;
};

// One executed step and the two cycle-counter readings around it.
struct CycleSample {
  // The step that ran.
  ProfileStep step{};
  // The tile's cycle counter when the step started.
  std::uint32_t start_cycle = 0;
  // The counter when it ended. May be below `start_cycle`: the counter is 32 bits wide and wraps.
  // Nothing reorders them.
  std::uint32_t end_cycle = 0;

  bool operator==(const CycleSample&) const = default;
};

// The samples of one profiled tile.
struct TileProfile {
  // The tile's physical number.
  std::uint32_t physical_tile = 0;
  // One sample per step of the tile's plan, in plan order.
  std::vector<CycleSample> samples{};

  bool operator==(const TileProfile&) const = default;
};

// The cycles of one profiled run.
struct ProfileReport {
  // The device's clock in hertz, as the report's producer gave it; never used in arithmetic.
  std::uint64_t clock_hz = 0;
  // One profile per profiled tile, in the order of the package's profile plans.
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
  // Fails with Capnp (framing, pointers, the records' bound of format.hpp under `options`),
  // Invalid "unsupported profile schema version N" (versions 1 to 5 are read), Utf8 or
  // SchemaEnum; a field's failure names its path ("tiles[0].samples[3].step.kernel"). Tiles stored
  // as a text, where a package keeps its compiler version, fail with Capnp "tiles: a text where a
  // list of tile profiles is expected"; `detect_format` then words what the bytes are.
  [[nodiscard]] static std::expected<ProfileReport, PackageError> read(
      std::span<const std::uint8_t> source, const ReadOptions& options = {});
};

}  // namespace quv_package
