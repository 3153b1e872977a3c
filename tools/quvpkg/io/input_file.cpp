#include "input_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "truncation_guard.hpp"

namespace quvpkg {
namespace {

using quv_package::FileBuffer;

bool standard_input_taken = false;

ToolError read_error(std::string_view name, const quv_package::PackageError& error) {
  const std::error_code* code = error.io_error();
  if (code == nullptr) return file_error(name, error);
  return ToolError{std::string(name),
                   code->value() == ENOMEM ? "out of memory" : os_error_text(code->value())};
}

// Opens `path` with `open_path`, or standard input with `open_descriptor` for "-".
template <class OpenPath, class OpenDescriptor>
std::expected<InputFile, ToolError> open_input(std::string_view path, const OpenPath& open_path,
                                               const OpenDescriptor& open_descriptor) {
  const bool standard_input = path == "-";
  if (standard_input) {
    if (standard_input_taken) {
      return std::unexpected(
          ToolError{"-", "standard input was already read for another argument", exit_usage});
    }
    standard_input_taken = true;
  }
  auto file = standard_input ? open_descriptor(STDIN_FILENO) : open_path(std::string(path));
  if (!file) return std::unexpected(read_error(path, file.error()));
  return InputFile(std::move(*file), path);
}

}  // namespace

InputFile::InputFile(FileBuffer file, std::string_view name) : file_(std::move(file)) {
  if (file_.mapped() && !file_.bytes().empty()) {
    watch_for_truncation(file_.bytes().data(), file_.bytes().size(), name);
    watched_ = true;
  }
}

InputFile::InputFile(InputFile&& other) noexcept
    : file_(std::move(other.file_)), watched_(std::exchange(other.watched_, false)) {}

InputFile::~InputFile() {
  if (watched_) stop_watching_for_truncation(file_.bytes().data());
}

std::expected<InputFile, ToolError> read_input(std::string_view path, Extent extent) {
  return open_input(
      path, [extent](const std::string& name) { return FileBuffer::open(name, extent); },
      [extent](int descriptor) { return FileBuffer::open(descriptor, extent); });
}

std::expected<InputFile, ToolError> read_input_range(std::string_view path, std::uint64_t offset,
                                                     std::uint64_t length) {
  return open_input(
      path,
      [offset, length](const std::string& name) {
        return FileBuffer::open_range(name, offset, length);
      },
      [offset, length](int descriptor) {
        return FileBuffer::open_range(descriptor, offset, length);
      });
}

}  // namespace quvpkg
