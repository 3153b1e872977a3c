// Saving a file from Python through the one atomic save that the tool uses (atomic_save.hpp):
// whole or not at all, a replaced file keeping its owner, group and permissions but never its
// set-ID bits, and no temporary file left behind by a signal.
//
// A signal left at its default effect (SIGTERM, SIGHUP) gets the save's handler, which removes the
// temporary file and then ends the process as the signal would have. One that Python handles
// (SIGINT) runs its handler between pieces of at most 16 MiB when asked, and once more when the
// file is complete and on the disk, before it replaces the old: when the handler raises
// (KeyboardInterrupt), the temporary file is removed, the old file stays, and the exception is
// raised; otherwise the handler runs once the save is over.
#pragma once

#include <expected>
#include <filesystem>

#include "atomic_save.hpp"
#include "bindings.hpp"
#include "quv_package/error.hpp"

namespace quv_package::python {

// Whether Python's signal handlers run while the file is written. Not while a record is being
// read: a handler that changed the record would wait for the read, which waits for the handler.
enum class PythonSignals { handled_while_writing, handled_after };

// Writes what `produce` hands over to `path`. Fails with kind Io and the system's error. Runs
// without the GIL; with `handled_while_writing`, the result goes to `unwrap_save`.
[[nodiscard]] std::expected<void, PackageError> save_atomically(
    const std::filesystem::path& path, const quvpkg::OutputProducer& produce,
    PythonSignals signals = PythonSignals::handled_after);

// With the GIL, after `save_atomically` to `file`: raises the exception of the Python signal
// handler that stopped the save, or the save's error as `unwrap_file` raises it.
void unwrap_save(std::expected<void, PackageError>&& result, py::handle file);

}  // namespace quv_package::python
