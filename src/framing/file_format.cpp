#include "quv_package/file_format.hpp"

#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include <capnp/any.h>

#include "framing/message_reader.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"
#include "quv_package/profile.capnp.h"
#include "support/capnp_error.hpp"
#include "wire/schema_fields.hpp"

namespace quv_package {
namespace {

// Where the fields that tell the formats apart lie in their roots, from the schemas.
struct RootPlaces {
  std::size_t tile_memory_base_at;  // data bytes of 32-bit fields
  std::size_t tile_memory_size_at;
  std::size_t report_version_at;
  unsigned compiler_version_pointer;  // pointer indexes
  unsigned target_pointer;
  unsigned report_tiles_pointer;
};

const RootPlaces& root_places() {
  static const RootPlaces places = [] {
    const auto package = capnp::Schema::from<application_capnp::Application>();
    const auto report = capnp::Schema::from<profile_capnp::Profile>();
    return RootPlaces{
        .tile_memory_base_at = wire::u32_field_offset(package, "tileMemoryBase"),
        .tile_memory_size_at = wire::u32_field_offset(package, "tileMemorySize"),
        .report_version_at = wire::u32_field_offset(report, "schemaVersion"),
        .compiler_version_pointer = wire::pointer_field_slot(package, "compilerVersion"),
        .target_pointer = wire::pointer_field_slot(package, "target"),
        .report_tiles_pointer = wire::pointer_field_slot(report, "tiles"),
    };
  }();
  return places;
}

// The 32-bit number at `offset` of a data section, 0 beyond its end, as a reader reads it.
std::uint32_t data_u32(capnp::Data::Reader data, std::size_t offset) {
  std::uint32_t value = 0;
  if (offset + sizeof value <= data.size())
    std::memcpy(&value, data.begin() + offset, sizeof value);
  return value;
}

// Pointer `index` of `root`, when it is there.
std::optional<capnp::AnyPointer::Reader> pointer_at(capnp::AnyStruct::Reader root, unsigned index) {
  const auto pointers = root.getPointerSection();
  if (index >= pointers.size()) return std::nullopt;
  return pointers[index];
}

bool is_null(const std::optional<capnp::AnyPointer::Reader>& pointer) {
  return !pointer || pointer->getPointerType() == capnp::PointerType::NULL_;
}

// A list of bytes: a text or data, never a list of structs of an honest producer.
bool is_byte_list(const std::optional<capnp::AnyPointer::Reader>& pointer) {
  return pointer && pointer->getPointerType() == capnp::PointerType::LIST &&
         pointer->getAs<capnp::AnyList>().getElementSize() == capnp::ElementSize::BYTE;
}

// A package of any generation holds texts in its first two pointers (compiler version and
// target), and this generation's tile memory window, or some target, at its header's places.
bool holds_package_header(capnp::AnyStruct::Reader root) {
  const RootPlaces& places = root_places();
  const auto compiler_version = pointer_at(root, places.compiler_version_pointer);
  if (!is_null(compiler_version) && !is_byte_list(compiler_version)) return false;
  const auto data = root.getDataSection();
  if (data_u32(data, places.tile_memory_base_at) == tile_memory_base &&
      data_u32(data, places.tile_memory_size_at) == tile_memory_size) {
    return true;
  }
  const auto target = pointer_at(root, places.target_pointer);
  return is_byte_list(target) && target->getAs<capnp::AnyList>().size() > 1;
}

// A report's first pointer holds its tiles: any list a reader takes as a list of structs, whatever
// its elements' size (a list of void for no tiles, of 32-bit values for tiles that are numbers).
bool holds_report(capnp::AnyStruct::Reader root) {
  const RootPlaces& places = root_places();
  const std::uint32_t version = data_u32(root.getDataSection(), places.report_version_at);
  if (version < oldest_profile_schema_version || version > profile_schema_version) return false;
  const auto tiles = pointer_at(root, places.report_tiles_pointer);
  if (is_null(tiles)) return true;
  if (tiles->getPointerType() != capnp::PointerType::LIST) return false;
  const auto size = tiles->getAs<capnp::AnyList>().getElementSize();
  return size != capnp::ElementSize::BIT && size != capnp::ElementSize::BYTE;
}

bool starts_like_json(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') continue;
    return byte == '{' || byte == '[';
  }
  return false;
}

std::string_view format_name(FileFormat format) {
  switch (format) {
    case FileFormat::application_package:
      return "an application package";
    case FileFormat::profile_report:
      return "a profile report";
    case FileFormat::json_text:
      return "JSON text";
    case FileFormat::unknown:
      break;
  }
  return "something else";
}

}  // namespace

FileFormat detect_format(std::span<const std::uint8_t> bytes) noexcept {
  const auto detected = detail::guard_capnp([&]() -> std::expected<FileFormat, PackageError> {
    auto message = detail::FramedMessage::parse(bytes);
    if (!message) return starts_like_json(bytes) ? FileFormat::json_text : FileFormat::unknown;
    const auto root = message->root<capnp::AnyStruct>();
    if (holds_package_header(root)) return FileFormat::application_package;
    if (holds_report(root)) return FileFormat::profile_report;
    return FileFormat::unknown;
  });
  return detected.value_or(FileFormat::unknown);
}

std::expected<void, PackageError> expect_format(std::span<const std::uint8_t> bytes,
                                                FileFormat expected, std::string_view subject) {
  return expect_format(detect_format(bytes), expected, subject);
}

std::expected<void, PackageError> expect_format(FileFormat held, FileFormat expected,
                                                std::string_view subject) {
  if (held == expected || held == FileFormat::unknown) return {};
  return std::unexpected(PackageError::invalid(
      fmt::format("{} is {}, not {}", subject, format_name(held), format_name(expected))));
}

}  // namespace quv_package
