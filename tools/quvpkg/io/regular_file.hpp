// An input path open as a regular file, for commands that read its bytes with positioned reads or
// have the kernel copy them, from the very file that was validated.
#pragma once

#include <string_view>

namespace quvpkg {

// `path` open for reading when it is a regular file; no descriptor (-1) for standard input ("-"), a
// stream or a path that cannot be opened, which `read_input` then reads or words the failure of.
class RegularFile {
 public:
  explicit RegularFile(std::string_view path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  [[nodiscard]] int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

}  // namespace quvpkg
