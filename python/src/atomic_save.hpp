// Saving a file whole or not at all.
//
// The bytes go to a hidden temporary file `.NAME.XXXXXX` beside the destination, which is renamed
// over it once complete: readers see the old file or the new one, and a failure leaves the old file
// untouched and no temporary file behind. A symbolic link is followed and stays a link. A file that
// is replaced keeps its permission bits, except set-user-ID, set-group-ID and sticky, which a file
// written by someone else must not inherit; a new file gets what the umask allows. A device or FIFO
// is written directly.
//
// A signal never leaves the temporary file behind. One left at its default effect (SIGTERM,
// SIGHUP) gets quvpkg's handler, which removes the file and then ends the process as the signal
// would have. One that Python handles (SIGINT) runs its handler between pieces of at most 16 MiB
// when asked: when the handler raises (KeyboardInterrupt), the temporary file is removed and the
// exception raised; otherwise the handler runs once the save is over.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "bindings.hpp"
#include "quv_package/error.hpp"

namespace quv_package::python {

// Hands the file's contents piece by piece to the function it is given, which returns 0 or the
// errno of a failed write.
using FileProducer = std::function<int(const std::function<int(std::span<const std::uint8_t>)>&)>;

// Whether Python's signal handlers run while the file is written. Not while a record is being
// read: a handler that changed the record would wait for the read, which waits for the handler.
enum class PythonSignals { handled_while_writing, handled_after };

// Writes what `produce` hands over to `path`. Fails with kind Io and the system's error. Runs
// without the GIL; with `handled_while_writing`, the result goes to `unwrap_save`.
[[nodiscard]] std::expected<void, PackageError> save_atomically(
    const std::filesystem::path& path, const FileProducer& produce,
    PythonSignals signals = PythonSignals::handled_after);

// With the GIL, after `save_atomically` to `file`: raises the exception of the Python signal
// handler that stopped the save, or the save's error as `unwrap_file` raises it.
void unwrap_save(std::expected<void, PackageError>&& result, py::handle file);

}  // namespace quv_package::python
