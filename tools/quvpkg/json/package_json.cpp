#include "package_json.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "json_writer.hpp"

namespace quvpkg {
namespace {

constexpr std::string_view format_key = "format";
constexpr std::string_view encoding_key = "data_encoding";
// The document itself; its members' paths are their names.
const FieldPath document_path;

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Takes the member `key` out of `document`, which must be an object.
JsonResult<Json> take_member(Json& document, std::string_view key) {
  const auto found = document.find(std::string(key));
  if (found == document.end()) {
    return std::unexpected(JsonError{document_path.field(key).text(), "missing field"});
  }
  Json value = std::move(*found);
  document.erase(found);
  return value;
}

JsonResult<DataEncoding> read_encoding(const Json& value) {
  const auto path = document_path.field(encoding_key);
  if (is_text(value, data_encoding_name(DataEncoding::omit))) {
    return std::unexpected(JsonError{path.text(),
                                     "this dump omits segment data; pack needs a dump made with "
                                     "--data hex or --data base64"});
  }
  for (const auto encoding : {DataEncoding::hex, DataEncoding::base64}) {
    if (is_text(value, data_encoding_name(encoding))) return encoding;
  }
  return std::unexpected(detail::type_error(path, "\"hex\" or \"base64\""));
}

bool uses_only_hex_digits(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::ranges::all_of(
      text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool has_decimal_digit(const Json& value) {
  return std::ranges::any_of(value.get_ref<const std::string&>(),
                             [](char c) { return c >= '0' && c <= '9'; });
}

// A hex dump relabelled "base64" mostly still decodes, into other bytes. Its data texts all use
// only hexadecimal digits, which honest base64 of real segments practically never does in every
// segment at once (zero bytes are "AAAA", with no decimal digit; a length that is not a multiple
// of 3 brings padding). The path of the first such segment's data, when all of them are so.
std::optional<std::string> hex_data_labelled_base64(const Json& document) {
  const auto tiles = document.find("tiles");
  if (tiles == document.end() || !tiles->is_array()) return std::nullopt;
  std::optional<std::string> first;
  bool any_decimal = false;
  for (std::size_t t = 0; t < tiles->size(); ++t) {
    const auto& tile = (*tiles)[t];
    if (!tile.is_object() || !tile.contains("segments") || !tile["segments"].is_array()) continue;
    const auto& segments = tile["segments"];
    for (std::size_t s = 0; s < segments.size(); ++s) {
      if (!segments[s].is_object() || !segments[s].contains("data")) continue;
      const auto& data = segments[s]["data"];
      if (data.is_string() && data.get_ref<const std::string&>().empty()) continue;
      if (!uses_only_hex_digits(data)) return std::nullopt;
      any_decimal = any_decimal || has_decimal_digit(data);
      if (!first) first = fmt::format("tiles[{}].segments[{}].data", t, s);
    }
  }
  return any_decimal ? first : std::nullopt;
}

// The tiles as write_json writes them, but each segment's data from `data_of`.
void write_tiles(JsonTextWriter& writer, const std::vector<quv_package::TileImage>& tiles,
                 const SegmentData& data_of, DataEncoding encoding) {
  writer.begin_array();
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    writer.begin_object();
    quv_package::for_each_field(tiles[t], [&](std::string_view name, const auto& member) {
      writer.key(name);
      if constexpr (std::same_as<std::decay_t<decltype(member)>,
                                 std::vector<quv_package::Segment>>) {
        writer.begin_array();
        for (std::size_t s = 0; s < member.size(); ++s) {
          writer.begin_object();
          quv_package::for_each_field(member[s], [&](std::string_view field, const auto& value) {
            writer.key(field);
            if constexpr (std::same_as<std::decay_t<decltype(value)>, std::vector<std::uint8_t>>) {
              writer.bytes(data_of ? data_of(t, s) : std::span<const std::uint8_t>(value),
                           encoding);
            } else {
              write_json(writer, value, encoding);
            }
          });
          writer.end_object();
        }
        writer.end_array();
      } else {
        write_json(writer, member, encoding);
      }
    });
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

void write_application_json(const quv_package::Application& application, const SegmentData& data_of,
                            DataEncoding encoding,
                            const std::function<void(std::string_view)>& sink) {
  JsonTextWriter writer(sink);
  writer.begin_object();
  writer.key(format_key);
  writer.value(application_json_format);
  writer.key(encoding_key);
  writer.value(data_encoding_name(encoding));
  quv_package::for_each_field(application, [&](std::string_view name, const auto& member) {
    writer.key(name);
    if constexpr (std::same_as<std::decay_t<decltype(member)>,
                               std::vector<quv_package::TileImage>>) {
      write_tiles(writer, member, data_of, encoding);
    } else {
      write_json(writer, member, encoding);
    }
  });
  writer.end_object();
  writer.finish();
}

JsonResult<quv_package::Application> application_from_json(Json document) {
  if (!document.is_object()) return std::unexpected(detail::type_error(document_path, "an object"));
  auto format = take_member(document, format_key);
  if (!format) return std::unexpected(format.error());
  if (!is_text(*format, application_json_format)) {
    return std::unexpected(JsonError{document_path.field(format_key).text(),
                                     fmt::format("unknown format {}, expected \"{}\"",
                                                 format->dump(), application_json_format)});
  }
  auto encoding_value = take_member(document, encoding_key);
  if (!encoding_value) return std::unexpected(encoding_value.error());
  auto encoding = read_encoding(*encoding_value);
  if (!encoding) return std::unexpected(encoding.error());

  if (*encoding == DataEncoding::base64) {
    if (const auto path = hex_data_labelled_base64(document)) {
      return std::unexpected(
          JsonError{*path,
                    "base64 data that uses only hexadecimal digits, as hex data does; check "
                    "data_encoding (\"hex\" or \"base64\")"});
    }
  }
  quv_package::Application application;
  if (auto read = from_json(document, document_path, *encoding, application); !read) {
    return std::unexpected(read.error());
  }
  return application;
}

}  // namespace quvpkg
