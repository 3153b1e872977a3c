// Which of the formats a file holds: an application package, a profile report, JSON text (such as
// a package dump), or something else. For tools that are given a file and must say what it is
// before, or instead of, reading it.
#pragma once

#include <cstdint>
#include <span>

namespace quv_package {

enum class FileFormat : std::uint8_t { application_package, profile_report, json_text, unknown };

// Tells the formats apart by what the message at the start of `bytes` holds, never by its size or
// by how many fields its root has, so messages of other producers, with smaller or larger roots,
// are told apart as well:
// - application_package: the root carries the package header's fixed values, the tile memory
//   window 0x4c000 and 0x9c000 in its data, or the target text "quv21" at its second pointer (any
//   schema version, so that a package of another generation is still called a package);
// - profile_report: otherwise, a root whose schema version is 1 to 5 and whose first pointer is
//   null or a list of structs (a package holds a text there);
// - json_text: no framed message, and the first byte that is not white space is '{' or '[';
// - unknown: anything else, including an empty root, which both readers refuse.
// It reads the segment table, the root struct and at most one short text; a source that is not
// 8-byte aligned is copied once first, as the readers do. Never fails: damaged bytes are unknown.
[[nodiscard]] FileFormat detect_format(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace quv_package
