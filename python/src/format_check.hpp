// A reader's refusal of bytes of the other kind of file says so, with the sentence quvpkg prints;
// whatever a reader takes is read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quv_package/file_format.hpp"

namespace quv_package::python {

// What a refusal calls the bytes: "'run.prof'" for a file, as quvpkg names it.
[[nodiscard]] inline std::string file_subject(const std::filesystem::path& path) {
  return fmt::format("'{}'", path.native());
}
// ... and bytes given to a `read`.
inline constexpr std::string_view data_subject = "the data";

// `Record::read(bytes)`; a refusal of bytes of another format is `expect_format`'s sentence.
template <class Record>
[[nodiscard]] std::expected<Record, PackageError> read_checked(std::span<const std::uint8_t> bytes,
                                                               std::string_view subject) {
  auto record = Record::read(bytes);
  if (!record) {
    if (auto format = expect_format(bytes, format_of<Record>, subject); !format) {
      return std::unexpected(std::move(format.error()));
    }
  }
  return record;
}

}  // namespace quv_package::python
