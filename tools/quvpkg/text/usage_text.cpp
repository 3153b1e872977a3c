/*
 * Rebuilds a message word by word, replacing each word over 64 bytes with a shortened form and
 * keeping every space, including repeated or trailing ones, where it was.
 */
#include "usage_text.hpp"

#include <fmt/format.h>

namespace quvpkg {
namespace {

constexpr std::size_t longest_word = 64;
constexpr std::size_t kept_bytes = 32;

bool continues_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

std::string clip(std::string_view word) {
  if (word.size() <= longest_word) return std::string(word);
  // The cut starts at byte 32 and backs off while that byte continues a character, so a 100-byte
  // word keeps at most 32 bytes and gains "... (100 bytes)".
  std::size_t kept = kept_bytes;
  // Never cut a UTF-8 sequence in two.
  while (kept > 0 && continues_character(word[kept])) --kept;
  return fmt::format("{}... ({} bytes)", word.substr(0, kept), word.size());
}

}  // namespace

std::string clip_long_words(std::string_view message) {
  std::string clipped;
  while (!message.empty()) {
    const auto space = message.find(' ');
    clipped += clip(message.substr(0, space));
    if (space == std::string_view::npos) break;
    clipped += ' ';
    message.remove_prefix(space + 1);
  }
  return clipped;
}

}  // namespace quvpkg
