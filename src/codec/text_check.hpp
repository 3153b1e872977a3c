// Writers check texts for UTF-8 while they copy them into the message: every text a writer sets
// goes through the `TextCheck` handed down to it, which notes whether the text is valid. The bytes
// are being copied anyway, so this costs far less than a separate pass over all records before the
// build.
#pragma once

#include <string>

#include <capnp/blob.h>

#include "validation/utf8.hpp"

namespace quv_package::detail {

class TextCheck {
 public:
  // A check that notes every text.
  [[nodiscard]] static TextCheck checking() noexcept { return TextCheck(); }

  // The message text of `text`. std::string keeps a terminating zero behind its bytes, as a
  // Cap'n Proto text reader requires.
  [[nodiscard]] capnp::Text::Reader text(const std::string& text) noexcept {
    if (all_valid_ && !is_ascii(text) && !check_utf8(text)) all_valid_ = false;
    return {text.c_str(), text.size()};
  }

  [[nodiscard]] bool all_valid() const noexcept { return all_valid_; }

 private:
  TextCheck() noexcept = default;

  bool all_valid_ = true;
};

}  // namespace quv_package::detail
