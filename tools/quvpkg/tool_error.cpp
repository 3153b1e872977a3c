/*
 * Turns library and OS failures into short sentences for users and builds the one error line the
 * tool prints. package_error_text picks a sentence by error kind: damage_text maps a
 * malformed-message description onto a fixed phrase, and utf8_text handles encoding errors.
 * file_error pairs that text with a file name, and error_line escapes both before formatting.
 */
#include "tool_error.hpp"

#include <array>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "printable_text.hpp"

namespace quvpkg {
namespace {

using quv_package::PackageError;

// What a platform description says is wrong with a message, in our words; the first entry whose
// marker the description contains wins.
struct DamageKind {
  std::string_view marker;
  std::string_view text;
};
// Order matters: a description matching several markers gets the earliest entry's text, and one
// matching none gets the generic phrase in damage_text.
constexpr std::array<DamageKind, 7> damage_kinds{{
    {"NUL-terminated", "a text lacks its terminating zero"},
    {"traversal limit", "it reads the same bytes too many times (pointers that share or loop)"},
    {"nesting limit", "it nests deeper than readers follow"},
    {"far pointer", "a far pointer is malformed"},
    {"bounds", "a pointer points outside the message"},
    {"expected", "a pointer holds the wrong kind of value"},
    {"Schema mismatch", "a pointer holds the wrong kind of value"},
}};

std::string utf8_text(const quv_package::Utf8Error& error) {
  // A known error length means a bad sequence was found; no length means the input ended
  // mid-sequence, so valid_up_to 3 gives "incomplete utf-8 byte sequence from index 3".
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} byte{} from index {}", *error.error_len,
                       *error.error_len == 1 ? "" : "s", error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

}  // namespace

std::string damage_text(std::string_view description) {
  for (const auto& kind : damage_kinds) {
    if (description.find(kind.marker) != std::string_view::npos) return std::string(kind.text);
  }
  return "a pointer is malformed";
}

std::string package_error_text(const PackageError& error) {
  switch (error.kind()) {
    case PackageError::Kind::Capnp: {
      // A Capnp-kind error is taken to carry its payload; an overload is reported as lack of
      // memory rather than as damage.
      const auto& capnp = *error.capnp_error();
      if (capnp.kind == quv_package::CapnpError::Kind::Overloaded) return "out of memory";
      return "malformed message: " + damage_text(capnp.description);
    }
    case PackageError::Kind::Utf8:
      return utf8_text(*error.utf8_error());
    case PackageError::Kind::SchemaEnum:
      return fmt::format("enumerant {} is not in the schema", error.schema_enum_error()->value);
    // These kinds, and any kind not handled above, fall through to the library's own message.
    case PackageError::Kind::Io:
    case PackageError::Kind::Invalid:
      break;
  }
  return error.message();
}

ToolError file_error(std::string_view file, const PackageError& error) {
  return ToolError{std::string(file), package_error_text(error)};
}

std::string error_line(const ToolError& error) {
  if (error.file.empty()) return fmt::format("quvpkg: error: {}", printable_text(error.message));
  return fmt::format("quvpkg: error: '{}': {}", printable_text(error.file),
                     printable_text(error.message));
}

std::string os_error_text(int errno_value) {
  std::string text = std::generic_category().message(errno_value);
  // Only the first byte is lowered, and an empty text is returned as it is.
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace quvpkg
