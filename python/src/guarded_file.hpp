// Files the module reads, opened by the library's FileBuffer: a regular file is mapped, anything
// else (a pipe, a /proc file) read. A mapped file is registered with the fault guard, so that a
// truncation under the mapping becomes an error of the call that reads it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "fault_guard.hpp"
#include "quv_package/error.hpp"
#include "quv_package/file_buffer.hpp"

namespace quv_package::python {

struct GuardedFile {
  // `FileBuffer::open(path, extent)`; fails as it does (kind Io for a folder or a path that cannot
  // be read). Runs without the GIL.
  [[nodiscard]] static std::expected<GuardedFile, PackageError> open(
      const std::filesystem::path& path,
      FileBuffer::Extent extent = FileBuffer::Extent::framed_message);

  FileBuffer file;
  // Declared after `file`, so it stops watching before the pages go; a file handed on (to a
  // PackageView) must outlive it too.
  std::unique_ptr<GuardedMapping> guard;
};

// Raises PackageError (kind Io, errno EIO, "the file was truncated while being read", the words of
// quvpkg) when a read found the mapping of `guard` truncated. Call with the GIL held, after the
// read.
void raise_if_truncated(const GuardedMapping& guard);

}  // namespace quv_package::python
