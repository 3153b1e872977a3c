// Saving a file whole or not at all: the one way the tool, the Python module and `sign` write
// files.
//
// - A regular file, or a name that does not exist yet, is written to a hidden temporary file
//   `.NAME.XXXXXX` beside it (NAME shortened where that would exceed the folder's limit on names),
//   which is then renamed over it: readers see the old file or the complete new one, and a failure
//   (or a signal that ends the process, see pending_temporary.hpp) leaves an existing file
//   untouched and no temporary file behind.
// - A write past the file size limit (`ulimit -f`) fails with EFBIG rather than ending the process
//   by SIGXFSZ, unless the process handles that signal itself.
// - A replaced file keeps its owner, group and permission bits where the process can give them,
//   but never its set-user-ID and set-group-ID bits: new content must not run with rights that
//   were granted to the old, which is also what the kernel does to a set-ID file that an
//   unprivileged process writes. A new file gets what the umask (or the folder's default ACL)
//   allows, applied by the kernel as it creates the file.
// - A symbolic link is followed: its target is written, and the link stays.
// - An existing regular file that cannot be replaced but may be written, in a folder where no file
//   can be created or in a sticky folder that keeps another user's file, is overwritten in place
//   as `cat >` would, after the size limit and the space for its new size have been checked; the
//   signals that end the process are held until it is whole, so it ends old or new.
// - A device or FIFO is written directly.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "quv_package/error.hpp"

namespace quvpkg {

// Receives an output's bytes piece by piece; false once the output has failed, after which the
// rest is dropped and the producer may stop early.
using TextSink = std::function<bool(std::string_view)>;
// Produces an output by handing its bytes to the sink it is given, in order; false when it could
// not produce all of it, which abandons the output: a file keeps what it held (devices keep what
// was written), and the save fails with ECANCELED.
using OutputProducer = std::function<bool(const TextSink&)>;

// The first bytes of an output taken from a regular file open as `descriptor`, whose first
// `bytes.size()` bytes `bytes` maps. The kernel copies them from file to file (sharing the blocks
// where the file system can), so they never pass through the process; where it cannot copy
// between the two, `bytes` are written.
struct FileHead {
  int descriptor;
  std::string_view bytes;
};

// What a save writes: `head`, if any, then what `produce` hands over. `produce` is called once.
struct SavedOutput {
  const FileHead* head = nullptr;
  OutputProducer produce;
  // Asked once the new content is complete and on the disk, just before it takes the place of the
  // old (not for a device or FIFO, which is written as the content comes): false abandons the
  // save as a producer's false does. A caller with pending work of its own (a Python signal
  // handler) decides here whether the old file must stay.
  std::function<bool()> before_replacing = {};
};

// Writes `output` to `path`, a file's name (no standard output or descriptor by name). Only an
// existing file in a folder where no file can be created is collected in memory first, because
// its new size is reserved before any byte of it changes. Fails with kind Io and the system's
// error.
[[nodiscard]] std::expected<void, quv_package::PackageError> save_file(
    const std::filesystem::path& path, const SavedOutput& output);

// Writes `output` to the open descriptor `fd` at its position, as a device is written (standard
// output, a descriptor the caller names). Fails as `save_file` does.
[[nodiscard]] std::expected<void, quv_package::PackageError> write_to_descriptor(
    int fd, const SavedOutput& output);

// The most bytes the process may write to a file (`ulimit -f`), when limited: a save past it fails
// with EFBIG.
[[nodiscard]] std::optional<std::uint64_t> file_size_limit();

}  // namespace quvpkg
