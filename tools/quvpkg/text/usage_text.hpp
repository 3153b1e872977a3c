// Usage errors echo what was typed; a runaway argument is shortened so the message stays readable.
#pragma once

#include <string>
#include <string_view>

namespace quvpkg {

// `message` with every word longer than 64 bytes cut to its first 32 bytes, followed by
// "... (N bytes)".
[[nodiscard]] std::string clip_long_words(std::string_view message);

}  // namespace quvpkg
