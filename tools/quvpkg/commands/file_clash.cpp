/*
 * Implements find_file_clash by turning each file argument into an identity. It then compares each
 * written file's identity with every input and every earlier output, and returns a usage error for
 * the first match.
 */
#include "file_clash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

namespace quvpkg {
namespace {

struct Inode {
  dev_t device;
  ino_t inode;
  bool operator==(const Inode&) const = default;
};

// A regular file by its inode, a file still to be created by its resolved name, or nothing to
// compare.
using Identity = std::variant<std::monostate, Inode, std::filesystem::path>;

Identity identity_of(const FileArgument& file) {
  struct stat status {};
  // "-" is looked up by descriptor, standard output when written and standard input when read, so
  // a redirected name is still matched.
  const bool found = *file.path == "-"
                         ? ::fstat(file.written ? STDOUT_FILENO : STDIN_FILENO, &status) == 0
                         : ::stat(file.path->c_str(), &status) == 0;
  if (found) {
    if (!S_ISREG(status.st_mode)) return std::monostate();
    return Inode{.device = status.st_dev, .inode = status.st_ino};
  }
  if (!file.written || *file.path == "-") return std::monostate();
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists, so "out.bin" and "./out.bin" give
  // one name. On failure the file is left out of the comparison.
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(*file.path), error);
  if (error) return std::monostate();
  return resolved;
}

}  // namespace

std::optional<ToolError> find_file_clash(const std::vector<FileArgument>& files) {
  std::vector<Identity> identities;
  for (const auto& file : files) {
    identities.push_back(file.path->empty() ? Identity() : identity_of(file));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].written || std::holds_alternative<std::monostate>(identities[i])) continue;
    for (std::size_t j = 0; j < files.size(); ++j) {
      // Inputs count wherever they stand, outputs only when earlier, so two matching outputs are
      // reported once, at the later one.
      const bool compared = !files[j].written || j < i;
      if (j == i || !compared || identities[j] != identities[i]) continue;
      return ToolError{
          .file = *files[i].path,
          .message = fmt::format("is the same file as the {} '{}'; write to another file",
                                 files[j].written ? "output" : "input", *files[j].path),
          .status = exit_usage};
    }
  }
  return std::nullopt;
}

}  // namespace quvpkg
