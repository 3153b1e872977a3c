/*
 * Opens a file read-only, maps it privately, and hands the mapping to a MappedFile whose fault
 * guard watches it. The destructor drops the guard before unmapping. raise_if_truncated turns a
 * fault the guard saw into a PackageError.
 */
#include "mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "errors.hpp"

namespace quv_package::python {
namespace {

PackageError last_system_error() {
  // Must be called right after the failing system call, before close can overwrite errno.
  return PackageError::io(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::expected<MappedFile, PackageError> MappedFile::open(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(last_system_error());
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const auto error = last_system_error();
    ::close(descriptor);
    return std::unexpected(error);
  }
  // open with O_RDONLY succeeds on a directory, so a directory is refused here with EISDIR.
  if (S_ISDIR(status.st_mode)) {
    ::close(descriptor);
    return std::unexpected(PackageError::io(std::make_error_code(std::errc::is_a_directory)));
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* address = nullptr;
  // mmap refuses a length of zero, so an empty file keeps a null address and an empty span.
  if (size != 0) {
    address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (address == MAP_FAILED) {
      const auto error = last_system_error();
      ::close(descriptor);
      return std::unexpected(error);
    }
  }
  ::close(descriptor);  // the mapping stays valid without the descriptor
  return MappedFile(address, size);
}

MappedFile::~MappedFile() {
  guard_.reset();  // no longer watched before the pages go
  if (address_ != nullptr) ::munmap(address_, size_);
}

void raise_if_truncated(const MappedFile& file) {
  if (file.truncated()) {
    raise_package_error(PackageError::io(std::make_error_code(std::errc::io_error)),
                        "the file was truncated while being read");
  }
}

}  // namespace quv_package::python
