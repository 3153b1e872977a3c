// Writers check texts for UTF-8 while they copy them into the message: every text a writer sets
// passes through `as_text`, which, while a `TextCheck` is open on the same thread, notes whether
// the text is valid. The bytes are being copied anyway, so this costs far less than a separate pass
// over all records before the build.
#pragma once

#include <string_view>

#include "utf8.hpp"

namespace quv_package::detail {

class TextCheck {
 public:
  TextCheck() noexcept : enclosing_(open) { open = this; }
  ~TextCheck() { open = enclosing_; }
  TextCheck(const TextCheck&) = delete;
  TextCheck& operator=(const TextCheck&) = delete;

  // Called for every text set; outside any open check (a caller filling a builder through the
  // public write helpers) it does nothing.
  static void note(std::string_view text) noexcept {
    TextCheck* const check = open;
    if (check != nullptr && check->all_valid_ && !check_utf8(text)) check->all_valid_ = false;
  }

  [[nodiscard]] bool all_valid() const noexcept { return all_valid_; }

 private:
  static constinit thread_local TextCheck* open;

  TextCheck* enclosing_;
  bool all_valid_ = true;
};

}  // namespace quv_package::detail
