// Why a file did not read as a package or a profile report, in words a user can act on.
//
// The library reports what failed; the tool adds where: the field holding a refused text or
// enumerant or a malformed pointer (`profile_tiles[2].steps[7].kind`), and whether the file is
// plainly something else: the other binary format, or JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quv_package/error.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"
#include "tool_error.hpp"

namespace quvpkg {

enum class RecordFormat : std::uint8_t { package, profile_report };

template <class Record>
inline constexpr RecordFormat format_of = RecordFormat::package;
template <>
inline constexpr RecordFormat format_of<quv_package::ProfileReport> = RecordFormat::profile_report;

// "'x.quvpkg' is an application package, not a profile report", the reverse, or "'d.json' is JSON
// text, not an application package ..." when `bytes` (the contents of `file`) plainly hold
// something other than `expected`; nothing otherwise. A report file is recognised by reading it;
// a package by the twelve pointers of its root, which no report has.
[[nodiscard]] std::optional<ToolError> other_format(std::string_view file,
                                                    std::span<const std::uint8_t> bytes,
                                                    RecordFormat expected);

// The error for `bytes` (the contents of `file`), which the reader of `format` refused with
// `error`: "'f': tiles[0].segments: a pointer points outside the message; the file is not a valid
// package". Invalid and Io errors keep the library's message.
[[nodiscard]] ToolError read_failure(std::string_view file, std::span<const std::uint8_t> bytes,
                                     RecordFormat format, const quv_package::PackageError& error);

// The refusal of `bytes` by the reader of `format`: `other_format`'s when the file plainly holds
// something else, `read_failure`'s otherwise.
[[nodiscard]] ToolError refused_input(std::string_view file, std::span<const std::uint8_t> bytes,
                                      RecordFormat format, const quv_package::PackageError& error);

}  // namespace quvpkg
