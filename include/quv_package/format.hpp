// Wire constants and framing shared by the package and the profile report formats.
//
// - Both formats are one unpacked Cap'n Proto message in the standard stream framing
//   (stream_framing.hpp).
// - Every package names the target "quv21", schema version 5 and the tile memory window
//   [0x4c000, 0xe8000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quv_package/error.hpp"
#include "quv_package/stream_framing.hpp"

namespace quv_package {

inline constexpr std::uint32_t package_schema_version = 5;
inline constexpr std::string_view package_target = "quv21";
inline constexpr std::uint32_t tile_memory_base = 0x4c000;
inline constexpr std::uint32_t tile_memory_size = 0x9c000;
inline constexpr std::uint32_t tile_memory_end = tile_memory_base + tile_memory_size;

// The output whose counters `profile_report` turns into a profile report.
inline constexpr std::string_view profile_cycles_output = "profile.cycles";

inline constexpr std::uint32_t profile_schema_version = 5;
inline constexpr std::uint32_t oldest_profile_schema_version = 1;

// The largest element count of a list, and byte count of a text or data field, that a
// Cap'n Proto list pointer can address (2^29 - 1). Writers refuse anything longer.
inline constexpr std::uint64_t max_list_elements = (std::uint64_t{1} << 29) - 1;

// What the library's readers may keep for the records of one message of n framed bytes (segment
// table included). Whatever the message's pointers and list encodings claim, a reader keeps at most
//
//   20 x n + record_bytes_base (64 KiB) + amplified_record_bytes (256 MiB by default)
//
// bytes of records, besides the platform reader's own bookkeeping (a few words per segment, of at
// most 511), and spends time in proportion to the same sum.
//
// Every list element is charged what its reader keeps for it (its record, and for a view the spans
// and index beside it), and at least one word, 8 bytes, as the platform charges elements that take
// no room on the wire; every text and data field is charged its bytes before it is copied (a view
// copies no segment data and is not charged for it). A message byte pays for 20 bytes of records,
// more than the largest record per word (a `CycleSample`, 152 bytes), so an element of a word or
// more on the wire is paid for by its own bytes, and so is a text, data or a list of numbers.
// An amplified element, whose own bytes pay for less than its charge (only an element of fewer
// than 8 bytes on the wire can be one: an all-default element in Cap'n Proto's canonical form takes
// none, and a list of 32-bit values may be read as a list of structs), is charged to an allowance
// of its own instead: 256 MiB by default hold some 1.8 million steps or host calls, or 2.5 million
// segments or tiles of a view, whatever the message's size. A message that needs more is refused
// with kind Capnp, naming the field, before the list is allocated: "host_exchange.calls: a list of
// 20000000 elements needs more memory than readers allow for a message of 248 bytes".
inline constexpr std::size_t record_bytes_per_message_byte = 20;
inline constexpr std::size_t record_bytes_base = std::size_t{64} << 10U;

// The reader's limits, for callers that know their inputs: raise the allowance for messages of
// more all-default or 32-bit-encoded elements than the default holds, or lower it (a service that
// reads untrusted messages, a fuzzer with a memory limit). The default holds the largest
// amplified lists known from honest producers (655522 tiles stored as 32-bit values) four times.
struct ReadOptions {
  // The records amplified elements may take, beyond what the message's bytes pay for.
  std::size_t amplified_record_bytes = std::size_t{256} << 20U;
};

// The bound above for a message of `message_bytes`; the largest size when that overflows.
[[nodiscard]] constexpr std::size_t record_bytes_bound(std::size_t message_bytes,
                                                       const ReadOptions& options = {}) noexcept {
  constexpr std::size_t most = static_cast<std::size_t>(-1);
  if (message_bytes > (most - record_bytes_base) / record_bytes_per_message_byte) return most;
  const std::size_t paid = record_bytes_per_message_byte * message_bytes + record_bytes_base;
  return options.amplified_record_bytes > most - paid ? most
                                                      : paid + options.amplified_record_bytes;
}

}  // namespace quv_package
