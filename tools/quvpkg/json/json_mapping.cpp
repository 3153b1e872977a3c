/*
 * Converts the scalar leaves of records between JSON values and typed values, and checks record
 * objects, returning on the first mismatch a JsonError that names the field path. The record
 * templates of json_mapping.hpp call check_members before reading any field, then the reader for
 * each field's type. Byte arrays follow the data encoding: hex or base64 text, or an object
 * holding only their length, which bytes_from_json refuses to read back.
 */
#include "json_mapping.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "byte_text.hpp"

namespace quvpkg {

std::string_view data_encoding_name(DataEncoding encoding) noexcept {
  switch (encoding) {
    case DataEncoding::hex:
      return "hex";
    case DataEncoding::base64:
      return "base64";
    case DataEncoding::omit:
      return "omitted";
  }
  // Reached only for a value outside the three enumerants, since each case returns.
  return "hex";
}

namespace detail {

JsonError type_error(const FieldPath& path, std::string_view expected) {
  return JsonError{path.text(), fmt::format("expected {}", expected)};
}

Json bytes_to_json(std::span<const std::uint8_t> bytes, DataEncoding encoding) {
  switch (encoding) {
    case DataEncoding::hex:
      return encode_hex(bytes);
    case DataEncoding::base64:
      return encode_base64(bytes);
    case DataEncoding::omit:
      break;
  }
  // Only hex and base64 return text; omit, and any value outside the enumerants, keeps just the
  // byte count.
  return Json{{"omitted_bytes", bytes.size()}};
}

JsonResult<std::vector<std::uint8_t>> bytes_from_json(const Json& json, const FieldPath& path,
                                                      DataEncoding encoding) {
  if (encoding == DataEncoding::omit) {
    return std::unexpected(JsonError{path.text(), "the data was omitted from this dump"});
  }
  const bool hex = encoding == DataEncoding::hex;
  if (!json.is_string()) {
    return std::unexpected(type_error(path, hex ? "a hexadecimal text" : "a base64 text"));
  }
  const auto& text = json.get_ref<const std::string&>();
  auto bytes = hex ? decode_hex(text) : decode_base64(text);
  if (bytes) return std::move(*bytes);
  // Decoding failed; the message depends on the encoding that was expected.
  if (hex) return std::unexpected(JsonError{path.text(), "invalid hex data"});
  // Only worded, never a reason to refuse: honest base64 may use only hexadecimal digits too.
  if (std::ranges::all_of(
          text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::unexpected(
        JsonError{path.text(),
                  "base64 data that uses only hexadecimal digits, as hex data does; check "
                  "data_encoding (\"hex\" or \"base64\")"});
  }
  return std::unexpected(JsonError{path.text(), "invalid base64 data"});
}

JsonResult<std::uint64_t> unsigned_from_json(const Json& json, const FieldPath& path,
                                             unsigned bits) {
  // Parsed text holds non-negative integers as unsigned, negative ones as signed; fractions,
  // exponents and integers beyond 64 bits arrive as floating point.
  if (!json.is_number_integer() || (!json.is_number_unsigned() && json.get<std::int64_t>() < 0)) {
    return std::unexpected(type_error(path, fmt::format("an unsigned {}-bit number", bits)));
  }
  const auto value = json.get<std::uint64_t>();
  // For bits = 16, 65536 >> 16 is 1 and is refused, while 65535 >> 16 is 0 and passes. The bits <
  // 64 guard avoids a shift by 64, which C++ leaves undefined.
  if (bits < 64 && value >> bits != 0) {
    return std::unexpected(JsonError{
        path.text(), fmt::format("{} does not fit in an unsigned {}-bit number", value, bits)});
  }
  return value;
}

JsonResult<bool> bool_from_json(const Json& json, const FieldPath& path) {
  if (!json.is_boolean()) return std::unexpected(type_error(path, "true or false"));
  return json.get<bool>();
}

JsonResult<std::string> text_from_json(const Json& json, const FieldPath& path) {
  if (!json.is_string()) return std::unexpected(type_error(path, "a text"));
  return json.get<std::string>();
}

JsonResult<std::string_view> name_from_json(const Json& json, const FieldPath& path,
                                            std::span<const std::string_view> names) {
  if (json.is_string()) {
    const auto& text = json.get_ref<const std::string&>();
    // An exact, case-sensitive match. A non-string falls through to the same error as an unknown
    // name, which lists every accepted name.
    const auto found = std::ranges::find(names, text);
    if (found != names.end()) return *found;
  }
  return std::unexpected(type_error(path, fmt::format("one of {}", fmt::join(names, ", "))));
}

JsonResult<void> check_members(const Json& json, const FieldPath& path,
                               std::span<const std::string_view> names) {
  if (!json.is_object()) return std::unexpected(type_error(path, "an object"));
  // Missing fields are reported before unknown ones, the first missing one by field order.
  for (const auto& name : names) {
    if (!json.contains(std::string(name))) {
      return std::unexpected(JsonError{path.field(name).text(), "missing field"});
    }
  }
  // Unknown members are found in document order, so the first extra member is the one reported.
  for (const auto& member : json.items()) {
    if (std::ranges::find(names, member.key()) == names.end()) {
      return std::unexpected(JsonError{path.field(member.key()).text(), "unknown field"});
    }
  }
  return {};
}

}  // namespace detail
}  // namespace quvpkg
