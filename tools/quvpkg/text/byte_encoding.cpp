/*
 * Converts bytes to hexadecimal or base64 text and back, through lookup tables built at compile
 * time. On x86-64 processors with SSSE3 (checked once, through has_ssse3), each encoder first runs
 * a vector loop over as many whole 16-byte loads as fit, and the scalar loops then finish the rest
 * at the matching output offset; decoding is scalar only. The decoders OR every table value into
 * one byte and test the invalid bit once at the end instead of branching per character, so `out`
 * may be partly written when they return false.
 */
#include "byte_encoding.hpp"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quvpkg {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";
constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A decoding table's entry for a character outside the alphabet; any valid value has this bit
// clear, so one OR over a whole text tells whether every character was valid.
constexpr std::uint8_t invalid = 0x80;

// Both digits of each byte, high digit first.
constexpr auto hex_pairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t byte = 0; byte < pairs.size(); ++byte) {
    pairs[byte] = {hex_digits[byte >> 4], hex_digits[byte & 0x0f]};
  }
  return pairs;
}();

// Maps '0'-'9', 'a'-'f' and 'A'-'F' to 0..15, and every other byte to invalid.
constexpr auto hex_values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(invalid);
  for (std::uint8_t digit = 0; digit < 16; ++digit) {
    values[static_cast<unsigned char>(hex_digits[digit])] = digit;
    values[static_cast<unsigned char>("0123456789ABCDEF"[digit])] = digit;
  }
  return values;
}();

// '=' is not in the alphabet, so it maps to invalid; padding is accepted only where
// decode_base64_into stops reading before it.
constexpr auto base64_values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(invalid);
  for (std::uint8_t digit = 0; digit < 64; ++digit) {
    values[static_cast<unsigned char>(base64_alphabet[digit])] = digit;
  }
  return values;
}();

void encode_hex_scalar(const std::uint8_t* in, std::size_t size, char* out) noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = hex_pairs[in[i]][0];
    out[2 * i + 1] = hex_pairs[in[i]][1];
  }
}

// Whole groups of three bytes.
void encode_base64_groups(const std::uint8_t* in, std::size_t groups, char* out) noexcept {
  for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    // Three bytes make 24 bits, cut into four 6-bit indices from the top: bytes 0x4d 0x61 0x6e
    // give indices 19, 22, 5 and 46, that is "TWFu".
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    out[0] = base64_alphabet[group >> 18];
    out[1] = base64_alphabet[group >> 12 & 0x3f];
    out[2] = base64_alphabet[group >> 6 & 0x3f];
    out[3] = base64_alphabet[group & 0x3f];
  }
}

// The last one or two bytes, with padding.
void encode_base64_tail(const std::uint8_t* in, std::size_t count, char* out) noexcept {
  if (count == 0) return;
  std::uint32_t group = std::uint32_t{in[0]} << 16;
  if (count == 2) group |= std::uint32_t{in[1]} << 8;
  out[0] = base64_alphabet[group >> 18];
  out[1] = base64_alphabet[group >> 12 & 0x3f];
  // One byte leaves 8 bits, which make two characters and "=="; two bytes leave 16 bits, which
  // make three characters and one '='.
  out[2] = count == 2 ? base64_alphabet[group >> 6 & 0x3f] : '=';
  out[3] = '=';
}

#if defined(__x86_64__)

// 16 bytes to 32 digits per step: each nibble picks its digit with one byte shuffle.
__attribute__((target("ssse3"))) std::size_t encode_hex_ssse3(const std::uint8_t* in,
                                                              std::size_t size,
                                                              char* out) noexcept {
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex_digits.data()));
  const __m128i nibble = _mm_set1_epi8(0x0f);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // The 16-bit shift pulls the low bits of each lane's upper byte into its lower byte's top
    // nibble; the mask drops them, so every index stays in 0..15.
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, nibble));
    // Interleaving high with low puts each byte's high digit first. The low halves fill the first
    // 16 output characters and the high halves the next 16.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(high, low));
  }
  return i;
}

// 12 bytes to 16 characters per step (it loads 16, so it stops 4 bytes early): the bytes are
// spread so that each 32-bit lane holds one group, the four 6-bit indices are moved into bytes
// with two multiplications, and each index becomes its character by adding the offset of its
// range of the alphabet.
__attribute__((target("ssse3"))) std::size_t encode_base64_ssse3(const std::uint8_t* in,
                                                                 std::size_t size,
                                                                 char* out) noexcept {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  std::size_t o = 0;
  for (; i + 16 <= size; i += 12, o += 16) {
    const __m128i bytes =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0fc0fc00)),
                                         _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003f03f0)),
                                        _mm_set1_epi32(0x01000010));
    const __m128i indices = _mm_or_si128(high, low);
    // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12: the offset's position.
    __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    // Worked examples: index 30 saturates to 0 and is not below 26, so it takes offset 'a' - 26
    // and becomes 'e'. Index 5 gives 0 | 13, takes offset 'A' and becomes 'F'. Index 62 gives 11,
    // takes offset '+' - 62 and becomes '+'.
    range = _mm_or_si128(
        range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
    const __m128i text = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), text);
  }
  return i;
}

// Evaluated once, during static initialisation; both encoders read it on every call.
const bool has_ssse3 = __builtin_cpu_supports("ssse3");

#endif

}  // namespace

void encode_hex_into(std::span<const std::uint8_t> bytes, char* out) noexcept {
  std::size_t done = 0;
#if defined(__x86_64__)
  if (has_ssse3) done = encode_hex_ssse3(bytes.data(), bytes.size(), out);
#endif
  // Finishes whatever the vector loop left, or everything when there is no vector loop: 20 bytes
  // with SSSE3 leave 4 bytes, written starting at out + 32.
  encode_hex_scalar(bytes.data() + done, bytes.size() - done, out + 2 * done);
}

void encode_base64_into(std::span<const std::uint8_t> bytes, char* out) noexcept {
  std::size_t done = 0;
#if defined(__x86_64__)
  if (has_ssse3) done = encode_base64_ssse3(bytes.data(), bytes.size(), out);
#endif
  // done is a multiple of 12, so done / 3 * 4 is where the vector loop stopped writing. Traced for
  // 20 bytes: done is 12 (16 characters written), 2 whole groups bring done to 18 (24 characters),
  // and the 2-byte tail fills characters 24..27, 28 in all, as base64_text_size(20) says.
  const std::size_t groups = (bytes.size() - done) / 3;
  encode_base64_groups(bytes.data() + done, groups, out + done / 3 * 4);
  done += 3 * groups;
  encode_base64_tail(bytes.data() + done, bytes.size() - done, out + done / 3 * 4);
}

std::optional<std::size_t> hex_decoded_size(std::string_view text) noexcept {
  if (text.size() % 2 != 0) return std::nullopt;
  return text.size() / 2;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) noexcept {
  if (text.size() % 4 != 0) return std::nullopt;
  // An empty text encodes no bytes; returning here also keeps text[size - 2] below in range.
  if (text.empty()) return 0;
  std::size_t padding = 0;
  // For example, "QQ==" decodes to 4 / 4 * 3 - 2 = 1 byte.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() / 4 * 3 - padding;
}

bool decode_hex_into(std::string_view text, std::uint8_t* out) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t seen = 0;
  // Relies on hex_decoded_size having rejected odd lengths; the i + 1 bound keeps a trailing odd
  // character from being read.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const std::uint8_t high = hex_values[in[i]];
    const std::uint8_t low = hex_values[in[i + 1]];
    seen |= high | low;
    *out++ = static_cast<std::uint8_t>(high << 4 | low);
  }
  return (seen & invalid) == 0;
}

bool decode_base64_into(std::string_view text, std::uint8_t* out) noexcept {
  // Returning early keeps `last` from wrapping below zero; base64_decoded_size has already
  // rejected lengths that are not multiples of 4.
  if (text.empty()) return true;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t last = text.size() - 4;  // the group that may hold padding
  std::uint8_t seen = 0;
  // Every group but the last is full, so any '=' in them maps to invalid and fails the text.
  for (std::size_t i = 0; i < last; i += 4, out += 3) {
    const std::uint8_t a = base64_values[in[i]];
    const std::uint8_t b = base64_values[in[i + 1]];
    const std::uint8_t c = base64_values[in[i + 2]];
    const std::uint8_t d = base64_values[in[i + 3]];
    seen |= a | b | c | d;
    const std::uint32_t group =
        std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  // Padding is counted from the last group only. "QQ=A" counts none, so its '=' is looked up as a
  // character and fails.
  const std::size_t padding = text.back() != '=' ? 0 : text[last + 2] == '=' ? 2 : 1;
  std::array<std::uint8_t, 4> values{};
  for (std::size_t k = 0; k < 4 - padding; ++k) {
    values[k] = base64_values[in[last + k]];
    seen |= values[k];
  }
  const std::uint32_t group = std::uint32_t{values[0]} << 18 | std::uint32_t{values[1]} << 12 |
                              std::uint32_t{values[2]} << 6 | values[3];
  const std::array<std::uint8_t, 3> decoded{static_cast<std::uint8_t>(group >> 16),
                                            static_cast<std::uint8_t>(group >> 8),
                                            static_cast<std::uint8_t>(group)};
  // Bits that padding leaves over must be zero, or two texts would decode to the same bytes.
  for (std::size_t k = 0; k < 3; ++k) {
    // Only the 3 - padding real bytes are written, so `out` needs no room for padded positions.
    // "QR==" fails here because R leaves 0x10 in the second byte, while "QQ==" leaves 0 there and
    // decodes to 0x41.
    if (k < 3 - padding) {
      out[k] = decoded[k];
    } else if (decoded[k] != 0) {
      return false;
    }
  }
  return (seen & invalid) == 0;
}

}  // namespace quvpkg
