#include "printable_text.hpp"

#include <algorithm>

#include "quv_package/debug.hpp"

namespace quvpkg {

std::string printable_text(std::string_view text) {
  const bool plain = std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '\\';
  });
  if (plain) return std::string(text);
  // The debug form is the one diff prints; it only differs by its quotes and escaped quotes.
  std::string quoted;
  quv_package::append_debug_text(quoted, text);
  const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      if (inner[i + 1] != '"') out += '\\';
      out += inner[++i];
    } else {
      out += inner[i];
    }
  }
  return out;
}

}  // namespace quvpkg
