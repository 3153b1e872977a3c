// UTF-8 checking of the texts a message carries: a text is copied out of a message only after its
// bytes were found to be well-formed UTF-8.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <capnp/blob.h>

#include "quv_package/error.hpp"
#include "record_budget.hpp"

namespace quv_package::detail {

// Checks that `text` is well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF. On failure `valid_up_to` is the length of the longest valid prefix and
// `error_len` the length (1 to 3) of the invalid sequence that follows it, absent when the text
// ends inside a sequence that could still have been completed. One pass, no allocation.
[[nodiscard]] std::expected<void, Utf8Error> check_utf8(std::string_view text) noexcept;

// Copies a message text that passes `check_utf8`, charging its bytes to `budget`; fails with kind
// Utf8 otherwise, or Capnp when the budget is spent.
[[nodiscard]] std::expected<std::string, PackageError> read_text(capnp::Text::Reader text,
                                                                 RecordBudget& budget);

// The same, copied straight into the record field `target`, which is left unchanged on failure.
[[nodiscard]] std::expected<void, PackageError> read_text_into(std::string& target,
                                                               capnp::Text::Reader text,
                                                               RecordBudget& budget);

}  // namespace quv_package::detail
