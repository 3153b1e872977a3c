// Saving a file whole or not at all.
//
// The bytes go to a hidden temporary file `.NAME.XXXXXX` beside the destination, which is renamed
// over it once complete: readers see the old file or the new one, and a failure leaves the old file
// untouched and no temporary file behind. A symbolic link is followed and stays a link. A file that
// is replaced keeps its permission bits, except set-user-ID, set-group-ID and sticky, which a file
// written by someone else must not inherit; a new file gets what the umask allows. A device or FIFO
// is written directly. Unlike quvpkg, nothing here touches signal handlers: they are Python's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "quv_package/error.hpp"

namespace quv_package::python {

// Hands the file's contents piece by piece to the function it is given, which returns 0 or the
// errno of a failed write.
using FileProducer = std::function<int(const std::function<int(std::span<const std::uint8_t>)>&)>;

// Writes what `produce` hands over to `path`. Fails with kind Io and the system's error. Runs
// without the GIL.
[[nodiscard]] std::expected<void, PackageError> save_atomically(const std::filesystem::path& path,
                                                                const FileProducer& produce);

}  // namespace quv_package::python
