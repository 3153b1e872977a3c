#include "json_scalars.hpp"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "json_mapping.hpp"

namespace quvpkg {
namespace {

bool needs_escape(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

#if defined(__x86_64__)
// One bit for each of the 16 bytes at `chars` that needs an escape, the first lowest.
unsigned special_bytes(const char* chars) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
  // A byte is a control character when subtracting 0x1f, saturating at 0, leaves 0.
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_subs_epu8(block, _mm_set1_epi8(0x1f)), _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// The length of the start of `text` that needs no escape, 16 characters per step where SSE2 is
// there (every x86-64 processor).
std::size_t plain_prefix(std::string_view text) {
  std::size_t i = 0;
#if defined(__x86_64__)
  for (; i + 16 <= text.size(); i += 16) {
    const unsigned mask = special_bytes(text.data() + i);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  // The rest of a text of a block or more in one more block that ends where the text ends,
  // overlapping bytes already found plain: no byte at a time, no read past the text.
  if (text.size() >= 16 && i < text.size()) {
    const std::size_t last = text.size() - 16;
    const unsigned mask = special_bytes(text.data() + last) >> (i - last);
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : text.size();
  }
#endif
  while (i < text.size() && !needs_escape(text[i])) ++i;
  return i;
}

char* put(char* out, std::string_view text) noexcept {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

char* write_quoted_json(char* out, std::string_view text) noexcept {
  static constexpr std::string_view hex_digits = "0123456789abcdef";
  *out++ = '"';
  for (;;) {
    const std::size_t plain = plain_prefix(text);
    out = put(out, text.substr(0, plain));
    if (plain == text.size()) break;
    const char c = text[plain];
    text.remove_prefix(plain + 1);
    *out++ = '\\';
    switch (c) {
      case '\b':
        *out++ = 'b';
        break;
      case '\t':
        *out++ = 't';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\f':
        *out++ = 'f';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '"':
      case '\\':
        *out++ = c;
        break;
      default:
        out = put(out, "u00");
        *out++ = hex_digits[static_cast<unsigned char>(c) >> 4];
        *out++ = hex_digits[static_cast<unsigned char>(c) & 0x0f];
    }
  }
  *out++ = '"';
  return out;
}

char* write_json_double(char* out, double number) noexcept {
  if (!std::isfinite(number)) return put(out, "null");
  // The JSON library's own shortest form, so the text is the one it would write.
  return nlohmann::detail::to_chars(out, out + double_json_room, number);
}

}  // namespace quvpkg
