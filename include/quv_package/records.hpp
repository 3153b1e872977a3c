// Package records: the in-memory form of an application package. Plain aggregates that enforce
// nothing; `Application::validate` decides whether a package is consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quv_package/error.hpp"
#include "quv_package/profile_records.hpp"

namespace quv_package {

struct VerifyOptions;  // package_trailer.hpp

// One contiguous range of a tile's memory.
struct Segment {
  // First byte address of the range, inside the tile memory window.
  std::uint32_t address = 0;
  // Length of the range in bytes.
  std::uint32_t memory_size = 0;
  // Initial contents of the start of the range, at most `memory_size` bytes; the rest is zero.
  std::vector<std::uint8_t> data{};
  // The back end's segment flags; carried unchanged, never interpreted.
  std::uint32_t flags = 0;

  bool operator==(const Segment&) const = default;
};

// What a loader puts on one physical tile.
struct TileImage {
  // The tile's physical number; unique within the package.
  std::uint32_t physical_tile = 0;
  // Tile memory address of the tile's entry point, where it starts executing; carried unchanged.
  std::uint32_t entry_point = 0;
  // Tile memory address of the tile's command location, as the back end placed it; carried
  // unchanged.
  std::uint32_t command_address = 0;
  // Tile memory address of the tile's diagnostic location, as the back end placed it; carried
  // unchanged.
  std::uint32_t diagnostic_address = 0;
  // The ranges of tile memory to load, in any order; they must not overlap.
  std::vector<Segment> segments{};

  bool operator==(const TileImage&) const = default;
};

// One piece of a binding's byte image, placed in one tile's memory.
struct RegionSlice {
  // Physical number of the tile that holds the piece.
  std::uint32_t tile = 0;
  // First byte address of the piece in that tile's memory.
  std::uint32_t tile_address = 0;
  // Offset of the piece within the binding's own byte image, never within a runtime buffer.
  std::uint64_t file_offset = 0;
  // Length of the piece in bytes; at most 2^32 - 1.
  std::uint64_t size = 0;

  bool operator==(const RegionSlice&) const = default;
};

// One named tensor: an input, an output or a weight.
struct Binding {
  // Non-empty, and unique across inputs, outputs and weights together.
  std::string name{};
  // The element type's name; carried unchanged.
  std::string dtype{};
  // The dimensions; carried unchanged.
  std::vector<std::uint32_t> shape{};
  // Where the pieces of the tensor's byte image lie in tile memory.
  std::vector<RegionSlice> slices{};

  bool operator==(const Binding&) const = default;

  // Length of the binding's byte image: the largest slice end (`file_offset` + `size`), 0 without
  // slices. Fails with "binding {name} file range overflows". One pass over the slices.
  [[nodiscard]] std::expected<std::uint64_t, PackageError> byte_len() const;
};

// One page of host memory.
struct HostPage {
  // The number by which slices and the start-up command name the page; unique.
  std::uint32_t index = 0;
  // Length of the page in bytes.
  std::uint64_t size = 0;

  bool operator==(const HostPage&) const = default;
};

// A range of a host page that a host call reads or writes.
struct HostSlice {
  // `HostPage::index` of the page that holds the range.
  std::uint32_t page = 0;
  // Offset of the range within that page.
  std::uint64_t page_offset = 0;
  // Offset of the range within the host file.
  std::uint64_t file_offset = 0;
  // Length of the range in bytes; the range must lie inside its page.
  std::uint64_t size = 0;

  bool operator==(const HostSlice&) const = default;
};

// A call from the running application to the host.
struct HostCall {
  // The call's name, used in validation messages.
  std::string name{};
  // The call's command value, as the back end assigned it; carried unchanged.
  std::uint32_t command = 0;
  // The call's phases value, as the back end assigned it; carried unchanged.
  std::uint32_t phases = 0;
  // The host slices the call reads.
  std::vector<HostSlice> inputs{};
  // The host slices the call writes.
  std::vector<HostSlice> outputs{};
  // How many times the call is invoked; at least 1 (and 1 where a producer stored nothing).
  std::uint32_t invocations = 1;
  // Cumulative exclusive ends of the batches: entry k counts the slices of batches 0..k.
  std::vector<std::uint32_t> input_batch_ends{};
  // The same for `outputs`.
  std::vector<std::uint32_t> output_batch_ends{};

  bool operator==(const HostCall&) const = default;
};

// How the host exchanges data with the running application.
struct HostExchange {
  // The start-up marker word, as the back end chose it; carried unchanged.
  std::uint32_t startup_mark = 0;
  // `HostPage::index` of the page that holds the 4-byte start-up command word.
  std::uint32_t command_page = 0;
  // Offset of that command word within its page.
  std::uint64_t command_offset = 0;
  // The host memory pages.
  std::vector<HostPage> pages{};
  // Page indexes in the order in which the host attaches the pages; each names a page.
  std::vector<std::uint32_t> attach_order{};
  // The host calls.
  std::vector<HostCall> calls{};

  bool operator==(const HostExchange&) const = default;
};

// A named entry point of the application.
struct EntryPoint {
  // The entry point's name.
  std::string name{};
  // The entry point's command value, as the back end assigned it; carried unchanged.
  std::uint32_t command = 0;
  // The entry point's count of external synchronisations; carried unchanged.
  std::uint32_t external_syncs = 0;

  bool operator==(const EntryPoint&) const = default;
};

// One device configuration register write.
struct DeviceConfigWrite {
  // Byte offset of the register; a multiple of 4, unique within the package.
  std::uint32_t offset = 0;
  // The value to write.
  std::uint32_t value = 0;

  bool operator==(const DeviceConfigWrite&) const = default;
};

// What is profiled on one tile: the steps between whose cycle-counter readings it runs.
struct TileProfilePlan {
  // A tile of the package; at most one plan per tile.
  std::uint32_t physical_tile = 0;
  // The steps in the order they run; step k has `local_index` k.
  std::vector<ProfileStep> steps{};

  bool operator==(const TileProfilePlan&) const = default;
};

// A named address, for debuggers.
struct DebugSymbol {
  // The symbol's name; non-empty.
  std::string name{};
  // The symbol's address.
  std::uint32_t address = 0;

  bool operator==(const DebugSymbol&) const = default;
};

// A debug region whose `physical_tile` is this value is bound to no tile.
inline constexpr std::uint32_t debug_region_no_tile = 0xFFFFFFFF;

// A named range of tile memory, for debuggers.
struct DebugRegion {
  // The tile the range belongs to, or `debug_region_no_tile`.
  std::uint32_t physical_tile = 0;
  // First byte address of the range.
  std::uint32_t address = 0;
  // Length of the range in bytes; non-zero.
  std::uint32_t size = 0;
  // The region's name; non-empty.
  std::string name{};

  bool operator==(const DebugRegion&) const = default;
};

// Where one output lies in a runtime output buffer: which binding of `Application::outputs` it is
// and the byte position at which its image begins. A value: it stays right as long as the package
// it came from keeps its outputs, and nothing in it can dangle.
struct OutputBinding {
  // The binding is `outputs[index]` of the package asked.
  std::size_t index = 0;
  // Position in the runtime output buffer where the binding's byte image begins.
  std::uint64_t binding_base = 0;

  bool operator==(const OutputBinding&) const = default;
};

// A part of a runtime output buffer, for a caller that keeps only the bytes it uses: `bytes` are
// the buffer's bytes from position `offset` on. A part that ends before the buffer's end holds
// fewer bytes than `Binding::byte_len` describes, and queries that need more say so.
struct OutputBufferPart {
  // Position in the whole buffer of `bytes[0]`.
  std::uint64_t offset = 0;
  // The bytes held, from `offset` on.
  std::span<const std::uint8_t> bytes{};
};

// Segment data that a caller supplies while `Application::write` builds the message, instead of
// holding it in `Segment::data` first: a producer that decodes or generates segment bytes writes
// each segment once, straight into the sink, and never holds a second copy of the package.
class SegmentSource {
 public:
  virtual ~SegmentSource() = default;

  // The data length of segment `segment` of `tiles[tile]`. Asked once per segment, before the
  // package is validated.
  [[nodiscard]] virtual std::size_t size(std::size_t tile, std::size_t segment) const = 0;

  // Writes that segment's data into `data`, which holds exactly the length `size` gave. Called
  // once per segment, in tile order and then segment order, after the package was validated; an
  // error ends the write and is returned as it is.
  [[nodiscard]] virtual std::expected<void, PackageError> fill(std::size_t tile,
                                                               std::size_t segment,
                                                               std::span<std::uint8_t> data) = 0;
};

// Takes the next piece of a message written in pieces; an error ends the write.
using ByteSink = std::function<std::expected<void, PackageError>(std::span<const std::uint8_t>)>;

// A whole package: everything a loader and a host runtime need to start the application.
struct Application {
  // Version text of the tool that produced the package; carried unchanged.
  std::string compiler_version = "0.1.0";
  // One image per physical tile that is loaded; at least one.
  std::vector<TileImage> tiles{};
  // The input tensors.
  std::vector<Binding> inputs{};
  // The output tensors, in the order their images follow one another in a runtime output buffer.
  std::vector<Binding> outputs{};
  // The weight tensors.
  std::vector<Binding> weights{};
  // The host's pages and calls.
  HostExchange host_exchange{};
  // The named entry points.
  std::vector<EntryPoint> entry_points{};
  // Device configuration register writes.
  std::vector<DeviceConfigWrite> device_config_writes{};
  // The cycle-profiling plan of each profiled tile.
  std::vector<TileProfilePlan> profile_tiles{};
  // Named addresses, for debuggers.
  std::vector<DebugSymbol> debug_symbols{};
  // Named ranges of tile memory, for debuggers.
  std::vector<DebugRegion> debug_regions{};

  bool operator==(const Application&) const = default;

  // Checks the rules below in this order and reports the first broken one, always of kind
  // Invalid with exactly this message ({} a value in decimal, 0x{:x} one in hexadecimal):
  //  1. tiles is empty: "application has no tiles"
  //  2. a device configuration write whose offset is not a multiple of 4 or repeats an earlier
  //     one: "unaligned or duplicate device configuration write"
  //  3. per tile, in order: "duplicate physical tile {}"; then per segment "segment address
  //     overflow" (address + memory_size beyond 32 bits) or, when it leaves the tile memory window
  //     [0x4c000, 0xe8000) or holds more data than memory_size,
  //     "invalid segment on tile {}: address=0x{:x} end=0x{:x} memory_size={} data_size={}"; then
  //     "overlapping segments on tile {}: 0x{:x}..0x{:x} and 0x{:x}..0x{:x}" (segments of
  //     memory_size 0 never overlap; touching ones do not)
  //  4. a profile plan for a tile without a TileImage, a second plan for one tile, or a step whose
  //     local_index is not its position: "invalid tile profile plan"
  //  5. a debug symbol or region without a name, a region of size 0, one whose end overflows, or
  //     one on a tile the package lacks (debug_region_no_tile is exempt): "invalid package debug
  //     map"
  //  6. bindings, inputs then outputs then weights: "empty or duplicate binding {}" (names are
  //     unique across the three lists), then the error of `Binding::byte_len`, then per slice
  //     "binding {} slice is too large" (size beyond 32 bits), "binding address overflow" or
  //     "binding {} references invalid tile memory" (unknown tile, or outside the window)
  //  7. two host pages with one index, or attach_order naming no page: "invalid host page table"
  //  8. only with host calls: the command word (4 bytes at command_offset of page command_page)
  //     lies outside its page: "invalid host startup protocol"
  //  9. per host call: "host call {} has no invocations"; the errors of
  //     `validate_host_batch_ends` for "input", then "output" (validator.hpp); then per slice
  //     "host call {} references missing page" or "host call {} has an invalid slice range"
  // Never modifies the package. Linear in its size apart from sorting each tile's segments.
  [[nodiscard]] std::expected<void, PackageError> validate() const;

  // Validates (returning the validator's error unchanged), then appends one framed package message
  // to `sink`. Refuses with Invalid, naming the first offending field by its path (for example
  // "inputs[2].name"):
  //  - "{field} is too long: {n} bytes, at most 536870910" for a text, "{field} is too long:
  //    {n} bytes, at most 536870911" for segment data, "{field} is too long: {n} elements, at
  //    most 536870911" for a list of numbers and "{field} is too long: {n} elements of {w} words,
  //    at most 536870911 words" for a list of records: what one message list can hold;
  //  - "{field} is not valid utf-8: invalid byte sequence at byte {n}" for a text that the
  //    readers would refuse;
  //  - "{field} is not a step kind: {n}" or "{field} is not an exchange activity kind: {n}" for a
  //    profile step or activity whose `kind` holds a number the format does not define.
  // Fails with Capnp only if the message cannot be built. On failure nothing is appended. Equal
  // packages give identical bytes.
  [[nodiscard]] std::expected<void, PackageError> write(std::vector<std::uint8_t>& sink) const;
  // The same with every segment's data taken from `source` instead of `Segment::data`: the same
  // checks (the validator sees the lengths `source` gives), refusals and bytes as `write` of the
  // records holding that data, at the same cost, each segment's data written once by
  // `source.fill`. Also fails with Invalid "{field} holds data, but the segment source supplies
  // it" (for example "tiles[0].segments[1].data") when a record's `Segment::data` is not empty,
  // checked first, and with the first error `source.fill` returns.
  [[nodiscard]] std::expected<void, PackageError> write(std::vector<std::uint8_t>& sink,
                                                        SegmentSource& source) const;
  // The number of bytes `write` appends: validates and refuses exactly as `write` does. Measured
  // without building anything, unless the message needs more than one segment (beyond 4 GiB):
  // then it is built once to be measured.
  [[nodiscard]] std::expected<std::size_t, PackageError> encoded_size() const;
  // Writes the bytes `write` would append into `destination`, each byte once, for a caller that
  // owns the memory the package goes to. Refuses as `write` does, then with Invalid
  // "the destination holds {k} bytes; the package takes {n}" unless `destination` holds exactly
  // `encoded_size()` bytes. After a failure the contents of `destination` are unspecified.
  [[nodiscard]] std::expected<void, PackageError> write_into(
      std::span<std::uint8_t> destination) const;
  // Hands the bytes `write` would append to `sink`, in order and in pieces, each segment's data
  // straight from `Segment::data`: beside the records, the write holds their encoding without the
  // segment data (beyond 4 GiB, the whole message). Every refusal of `write` comes before the
  // first piece; the first error of `sink` ends the write and is returned as it is.
  [[nodiscard]] std::expected<void, PackageError> write_streamed(const ByteSink& sink) const;

  // Reads the framed package message at the start of `source` (bytes after it are ignored),
  // checks its header ("incompatible package header") and validates the result. Any encoding the
  // format allows reads (smaller or larger sections, null pointers, many segments, the canonical
  // form), within the records' bound of format.hpp under `options`. A field that cannot be read
  // fails with Capnp, Utf8 or SchemaEnum naming its path: "inputs[0].name: invalid utf-8 sequence
  // of 1 byte from index 2".
  [[nodiscard]] static std::expected<Application, PackageError> read(
      std::span<const std::uint8_t> source, const ReadOptions& options = {});
  // The same once `verify(source, verification)` (package_trailer.hpp) succeeded, failing with its
  // error otherwise: no record is read from bytes that are not the signed ones.
  [[nodiscard]] static std::expected<Application, PackageError> read(
      std::span<const std::uint8_t> source, const VerifyOptions& verification);

  // The memory image of one tile, starting at its lowest segment address, zero where no segment
  // data lies. Fails with "unknown tile {n}" or "tile has no loadable segments", or with a segment
  // rule's message when the package was never validated.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> tile_image(
      std::uint32_t physical_tile) const;

  // Finds the output named `name` (the first with that name) and the position of its image in a
  // runtime output buffer (the outputs' images back to back from byte 0, each `Binding::byte_len`
  // long). Fails with "binding {name} file range overflows" (an output before it), "output
  // binding size overflow" or "application has no {name} output binding". The binding found is
  // not measured. Does not validate, and does not allocate.
  [[nodiscard]] std::expected<OutputBinding, PackageError> output_binding(
      std::string_view name) const;

  // Turns the counters of the output "profile.cycles" in the runtime output buffer `output` into
  // a profile report, one tile profile per profile plan, in plan order; `clock_hz` is copied into
  // the report. Each plan's tile needs the last slice of "profile.cycles" naming that tile,
  // holding steps + 1 little-endian 32-bit counters; step i runs from counter i to counter i + 1.
  // Does not validate. Fails with Invalid, at the first failing plan:
  //  - the errors of `output_binding("profile.cycles")`, such as
  //    "application has no profile.cycles output binding";
  //  - "cycle profile has no slice for tile {}";
  //  - "cycle profile slice for tile {} has size {}, expected {}" (steps + 1 counters of 4 bytes);
  //  - "profile binding exceeds runtime output" when the slice ends past the end of `output`;
  //  - "profile sample count overflow", "profile sample size overflow",
  //    "profile output offset overflow", "profile output size exceeds usize" and
  //    "profile output range overflow" when a count, size or position overflows 64 bits or the
  //    host's size type.
  [[nodiscard]] std::expected<ProfileReport, PackageError> profile_report(
      std::span<const std::uint8_t> output, std::uint64_t clock_hz) const;
  // The same from a part of the buffer: counters outside `part` fail with "profile binding exceeds
  // runtime output".
  [[nodiscard]] std::expected<ProfileReport, PackageError> profile_report(
      OutputBufferPart part, std::uint64_t clock_hz) const;

  // The address at which `tile_image(physical_tile)` starts: the tile's lowest segment address.
  // Fails like `tile_image` with "unknown tile {n}" or "tile has no loadable segments".
  [[nodiscard]] std::expected<std::uint32_t, PackageError> tile_load_base(
      std::uint32_t physical_tile) const;

  // Writes `tile_image(physical_tile)` to the start of `image` and returns its length; the rest of
  // `image` is left as it was. Allocates nothing. Fails like `tile_image`, or with
  // "tile {n} image needs {m} bytes; the buffer holds {k}". No image is larger than
  // `tile_memory_size` bytes.
  [[nodiscard]] std::expected<std::size_t, PackageError> tile_image_into(
      std::uint32_t physical_tile, std::span<std::uint8_t> image) const;

  // The bytes of the output `name` inside the runtime output buffer `output_buffer`: its whole
  // image (`Binding::byte_len` bytes from its binding base), gaps between slices included; no copy.
  // Fails like `output_binding`, or with "output {name} needs bytes {start}..{end} of the runtime
  // output buffer, which holds {size} bytes" when the buffer is too short.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, PackageError> output_bytes(
      std::string_view name, std::span<const std::uint8_t> output_buffer) const;
  // The same from a part of the buffer, taken to run to the buffer's end where it ends short: the
  // same refusal counts `part.offset + part.bytes.size()` as the bytes the buffer holds. A part
  // that starts after the output does fails with
  // "output {name} needs bytes {start}..{end} of the runtime output buffer; the part given starts
  // at byte {offset}".
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, PackageError> output_bytes(
      std::string_view name, OutputBufferPart part) const;

  // The size of the runtime output buffer: the sum of every output's `Binding::byte_len`. Fails
  // with "binding {name} file range overflows" or "output binding size overflow".
  [[nodiscard]] std::expected<std::uint64_t, PackageError> output_buffer_size() const;
};

}  // namespace quv_package
