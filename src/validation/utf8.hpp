// UTF-8 checking of the texts a message carries: a text is copied out of a message only after its
// bytes were found to be well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include <capnp/blob.h>

#include "quv_package/error.hpp"
#include "validation/record_budget.hpp"

namespace quv_package::detail {

// Whether `text` is ASCII, and so UTF-8: most texts are, and whole words settle it, the last word
// overlapping the one before it (or two half words for a text shorter than a word), so that no
// byte is looked at twice over and none outside the text. Inline, for the writers' copy of every
// text.
[[nodiscard]] inline bool is_ascii(std::string_view text) noexcept {
  const auto load = [&]<class Word>(Word /*type*/, std::size_t index) {
    Word word = 0;
    std::memcpy(&word, text.data() + index, sizeof word);
    return std::uint64_t{word};
  };
  std::uint64_t bits = 0;
  if (text.size() >= sizeof(std::uint64_t)) {
    for (std::size_t index = 0; index + sizeof bits <= text.size(); index += sizeof bits) {
      bits |= load(std::uint64_t{}, index);
    }
    bits |= load(std::uint64_t{}, text.size() - sizeof bits);
  } else if (text.size() >= sizeof(std::uint32_t)) {
    bits = load(std::uint32_t{}, 0) | load(std::uint32_t{}, text.size() - sizeof(std::uint32_t));
  } else if (text.size() >= sizeof(std::uint16_t)) {
    bits = load(std::uint16_t{}, 0) | load(std::uint16_t{}, text.size() - sizeof(std::uint16_t));
  } else if (!text.empty()) {
    bits = load(std::uint8_t{}, 0);
  }
  return (bits & 0x8080808080808080ULL) == 0;
}

// Checks that `text` is well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF. On failure `valid_up_to` is the length of the longest valid prefix and
// `error_len` the length (1 to 3) of the invalid sequence that follows it, absent when the text
// ends inside a sequence that could still have been completed. One pass, no allocation.
[[nodiscard]] std::expected<void, Utf8Error> check_utf8(std::string_view text) noexcept;

// `text` with every invalid sequence (and an incomplete one at its end) replaced by U+FFFD, for
// texts of the platform's that reach an error message.
[[nodiscard]] std::string with_replacement_characters(std::string_view text);

// Charges a copy of a message text to `budget` and finds it well-formed UTF-8, copying nothing.
// Fails as `read_text_into` fails.
[[nodiscard]] std::expected<void, PackageError> check_text(capnp::Text::Reader text,
                                                           RecordBudget& budget);

// Copies a message text into the record field `target` after charging its copy to `budget` and
// finding it well-formed UTF-8. Fails with Capnp when the budget is spent, Utf8 when the text is
// not UTF-8; `target` is then left unchanged.
[[nodiscard]] std::expected<void, PackageError> read_text_into(std::string& target,
                                                               capnp::Text::Reader text,
                                                               RecordBudget& budget);

}  // namespace quv_package::detail
