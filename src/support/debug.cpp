/*
 * Appends text as a quoted literal. Quote, backslash, newline, return, tab and NUL get short
 * escapes, and other control bytes get hex escapes.
 */
#include "quv_package/debug.hpp"

#include <fmt/format.h>

namespace quv_package {

void append_debug_text(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

}  // namespace quv_package
