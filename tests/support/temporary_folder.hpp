// A folder of its own for one test, gone when the test is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace quv_package::testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it when this
// object goes, also when its test stopped at a failed assertion with parts of the tree made
// read-only. Tests running at once never share one.
class TemporaryFolder {
 public:
  // `prefix` starts the folder's name, so a folder left by a killed test says whose it was.
  // Throws std::system_error when no folder can be made.
  explicit TemporaryFolder(std::string_view prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // `name` inside the folder.
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

  // Makes `name` inside the folder hold exactly `bytes` and returns its path. Throws
  // std::system_error when the file cannot be written.
  std::filesystem::path write(const std::filesystem::path& name,
                              std::span<const std::uint8_t> bytes) const;
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const;
  // The bytes of `name` inside the folder; none when it cannot be read.
  [[nodiscard]] std::vector<std::uint8_t> read(const std::filesystem::path& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quv_package::testing_support
