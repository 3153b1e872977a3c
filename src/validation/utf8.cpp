#include "validation/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace quv_package::detail {
namespace {

constexpr bool is_continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The range the second byte of a sequence must lie in, which is where overlong forms, surrogates
// and code points above U+10FFFF are excluded; {0, 0} for a byte that cannot start a sequence.
struct SecondByteRange {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
};

constexpr SecondByteRange second_byte_range(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {0x80, 0xBF};
  if (lead == 0xE0) return {0xA0, 0xBF};
  if (lead == 0xED) return {0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {0x80, 0xBF};
  if (lead == 0xF0) return {0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {0x80, 0xBF};
  if (lead == 0xF4) return {0x80, 0x8F};
  return {};
}

constexpr std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::expected<void, Utf8Error> check_utf8(std::string_view text) noexcept {
  if (is_ascii(text)) return {};
  const auto byte_at = [&](std::size_t index) { return static_cast<std::uint8_t>(text[index]); };
  std::size_t index = 0;
  while (index < text.size()) {
    const std::uint8_t lead = byte_at(index);
    if (lead < 0x80) {
      ++index;
      continue;
    }
    const auto fail = [&](std::optional<std::uint8_t> error_len) {
      return std::unexpected(Utf8Error{index, error_len});
    };
    const SecondByteRange range = second_byte_range(lead);
    if (range.low == 0) return fail(1);
    const std::size_t length = sequence_length(lead);
    // Each further byte either continues the sequence, breaks it (the bytes so far are the invalid
    // sequence) or is missing (the text ends inside the sequence).
    for (std::size_t offset = 1; offset < length; ++offset) {
      if (index + offset >= text.size()) return fail(std::nullopt);
      const std::uint8_t byte = byte_at(index + offset);
      const bool valid =
          offset == 1 ? byte >= range.low && byte <= range.high : is_continuation(byte);
      if (!valid) return fail(static_cast<std::uint8_t>(offset));
    }
    index += length;
  }
  return {};
}

std::string with_replacement_characters(std::string_view text) {
  std::string out;
  while (true) {
    const auto valid = check_utf8(text);
    if (valid) break;
    out += text.substr(0, valid.error().valid_up_to);
    out += "\uFFFD";
    text.remove_prefix(valid.error().valid_up_to +
                       valid.error().error_len.value_or(text.size() - valid.error().valid_up_to));
  }
  out += text;
  return out;
}

namespace {

std::expected<void, PackageError> check_view(std::string_view text, RecordBudget& budget) {
  // Charged before the check, so that no byte is looked at beyond what the budget allows.
  if (auto charged = budget.charge_text(text.size()); !charged) return charged;
  if (auto valid = check_utf8(text); !valid) {
    return std::unexpected(PackageError::utf8(valid.error()));
  }
  return {};
}

}  // namespace

std::expected<void, PackageError> check_text(capnp::Text::Reader text, RecordBudget& budget) {
  return check_view(std::string_view(text.cStr(), text.size()), budget);
}

std::expected<void, PackageError> read_text_into(std::string& target, capnp::Text::Reader text,
                                                 RecordBudget& budget) {
  const std::string_view view(text.cStr(), text.size());
  if (auto checked = check_view(view, budget); !checked) return checked;
  // A text that does not fit the string's own buffer gets a fresh one of exactly its length, which
  // is what the budget charged (growing the old one could round the allocation up).
  if (view.size() <= target.capacity()) {
    target.assign(view);
  } else {
    target = std::string(view);
  }
  return {};
}

}  // namespace quv_package::detail
