// Writing an output file whole or not at all.
//
// - A regular file, or a name that does not exist yet, is written to a hidden temporary file
//   `.NAME.XXXXXX` beside it (NAME shortened where that would exceed the folder's limit on names),
//   which is then renamed over it: readers see the old file or the complete new one, and a failure
//   (or a signal that ends the tool, see pending_temporary.hpp) leaves an existing file untouched
//   and no temporary file behind.
// - An output past the file size limit (`ulimit -f`) is such a failure, "the output exceeds the
//   file size limit of 1024 bytes", not the end of the tool by SIGXFSZ.
// - Output bytes that cannot be read because a mapped input was cut short under the tool end it
//   as the truncation guard does (truncation_guard.hpp), naming that input.
// - A replaced file keeps its permissions, owner and group. Where the owner or group cannot be
//   kept, the replacement loses the set-user-ID and set-group-ID bits, as `cp` does.
// - A symbolic link is followed: its target is written, and the link stays.
// - An existing regular file that cannot be replaced but may be written, in a folder where no file
//   can be created or in a sticky folder that keeps another user's file, is overwritten in place
//   as `cat >` would, after the size limit and the space for its new size have been checked; the
//   signals that end the tool are held until it is whole, so it ends old or new.
// - A device or FIFO is written directly, as is standard output for "-".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "tool_error.hpp"

namespace quvpkg {

// Writes `bytes` to `path`. A new file gets the permissions the process's umask allows; a
// replaced file keeps its own, and its owner and group where the tool can give them. Fails with the
// operating system's text, naming `path`.
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          std::string_view bytes);
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          std::span<const std::uint8_t> bytes);

// Receives an output's text piece by piece.
using TextSink = std::function<void(std::string_view)>;
// Produces an output by handing its text to the sink it is given, in order; false when it could
// not produce all of it, which abandons the output: a file keeps what it held (standard output and
// devices keep what was written), and `write_output` fails with "operation canceled".
using OutputProducer = std::function<bool(const TextSink&)>;

// Writes what `produce` hands over as it comes, with the same guarantees, so a large output never
// has to exist in memory whole. Only an existing file in a folder where no file can be created is
// collected first, because its new size is reserved before any byte of it changes; `produce` is
// called once.
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          const OutputProducer& produce);

// The first bytes of an output taken from a regular file open as `descriptor`, whose first
// `bytes.size()` bytes `bytes` maps. The kernel copies them from file to file (sharing the blocks
// where the file system can), so they never pass through the tool; where it cannot copy between
// the two, `bytes` are written.
struct FileHead {
  int descriptor;
  std::string_view bytes;
};

// Writes `head`, then what `produce` hands over, with the same guarantees.
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          const FileHead& head,
                                                          const OutputProducer& produce);

// Whether `path` stands for standard output: "-", "/dev/stdout", or its descriptor by number.
[[nodiscard]] bool is_standard_output(std::string_view path);

}  // namespace quvpkg
