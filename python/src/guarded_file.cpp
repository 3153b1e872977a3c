/*
 * Opens a package file through the library's FileBuffer and, when it is mapped, registers its
 * bytes with a fault guard. raise_if_truncated later turns a fault that the guard recorded into a
 * PackageError with the GIL held.
 */
#include "guarded_file.hpp"

#include <system_error>
#include <utility>

#include "errors.hpp"

namespace quv_package::python {

std::expected<GuardedFile, PackageError> GuardedFile::open(const std::filesystem::path& path,
                                                           FileBuffer::Extent extent) {
  auto file = FileBuffer::open(path, extent);
  // A failed open is passed on unchanged, and no guard is made.
  if (!file) return std::unexpected(file.error());
  const auto bytes = file->bytes();
  // A file read into memory cannot be truncated under us: an empty range watches nothing.
  auto guard = file->mapped() ? std::make_unique<GuardedMapping>(bytes.data(), bytes.size())
                              : std::make_unique<GuardedMapping>(nullptr, 0);
  return GuardedFile{.file = std::move(*file), .guard = std::move(guard)};
}

void raise_if_truncated(const GuardedMapping& guard) {
  if (guard.truncated()) {
    raise_package_error(PackageError::io(std::make_error_code(std::errc::io_error)),
                        "the file was truncated while being read");
  }
}

}  // namespace quv_package::python
