// Texts from packages and reports made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace quvpkg {

// `text` with control bytes and backslashes escaped exactly as `diff` shows texts ("\n", "\0",
// "\u{1b}", "\\"), but without surrounding quotes and with quotes left as they are. An escape
// sequence in a name can then neither move the cursor nor retitle or clear the terminal.
[[nodiscard]] std::string printable_text(std::string_view text);

}  // namespace quvpkg
