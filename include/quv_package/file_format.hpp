// Which of the formats a file holds: an application package, a profile report, JSON text (such as
// a package dump), or something else. For tools that are given a file and must say what it is
// before, or instead of, reading it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quv_package/error.hpp"

namespace quv_package {

enum class FileFormat : std::uint8_t { application_package, profile_report, json_text, unknown };

// Tells the formats apart by what the message at the start of `bytes` holds, never by its size or
// by how many fields its root has, so messages of other producers, with smaller or larger roots,
// are told apart as well. A guess: bytes of one format may look like the other (a report of a newer
// schema may hold a text at its second pointer), so callers read first and ask this only to word a
// reader's refusal.
// - application_package: the root's first pointer is null or a text (the compiler version), and
//   its data holds the tile memory window 0x4c000 and 0x9c000 or its second pointer holds a
//   non-empty text (the target; any schema version and target, so that a package of another
//   generation is still called a package);
// - profile_report: otherwise, a root whose schema version is 1 to 5 and whose first pointer is
//   null or a list a reader takes as a list of structs (of structs, void or numbers; a package
//   holds a text there);
// - json_text: no framed message, and the first byte that is not white space is '{' or '[';
// - unknown: anything else, including an empty root, which both readers refuse.
// It reads the segment table, the root struct and at most one short text; a source that is not
// 8-byte aligned is copied once first, as the readers do. Never fails: damaged bytes are unknown.
[[nodiscard]] FileFormat detect_format(std::span<const std::uint8_t> bytes) noexcept;

struct Application;
struct ProfileReport;

// The format a record is read from.
template <class Record>
inline constexpr FileFormat format_of = FileFormat::application_package;
template <>
inline constexpr FileFormat format_of<ProfileReport> = FileFormat::profile_report;

// Refuses `bytes` when `detect_format` finds them of another known format than `expected`, with
// kind Invalid and the one sentence every reader of files shows for it, `subject` naming them:
// "'run.prof' is a profile report, not an application package", "'ex.quvpkg' is an application
// package, not a profile report", "'dump.json' is JSON text, not an application package". Bytes
// of an unknown format pass, for the reader to say what is wrong with them. Callers that are given
// a file read it first and word the reader's refusal with this, so that nothing a reader accepts is
// refused for a guess.
[[nodiscard]] std::expected<void, PackageError> expect_format(std::span<const std::uint8_t> bytes,
                                                              FileFormat expected,
                                                              std::string_view subject);
// The same for bytes whose format `detect_format` gave already (`held`), so that a caller that
// also asks about the format detects it once.
[[nodiscard]] std::expected<void, PackageError> expect_format(FileFormat held, FileFormat expected,
                                                              std::string_view subject);

}  // namespace quv_package
