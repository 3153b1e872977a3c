/*
 * Writes a whole package as one JSON document through a JsonTextWriter, and reads such a document
 * back into an Application. Writing puts "format" and "data_encoding" first, then each record
 * field under its own name in field order. Reading takes those two members out of the document and
 * checks them before from_json reads what is left. Each failure comes back as a JsonError whose
 * path names the member at fault.
 */
#include "package_json.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "json_writer.hpp"

namespace quvpkg {
namespace {

constexpr std::string_view format_key = "format";
constexpr std::string_view encoding_key = "data_encoding";
// The document itself; its members' paths are their names.
const FieldPath document_path;

// A value that is not a string never matches, so a number or null in "format" also gets the
// unknown-format message.
bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Takes the member `key` out of `document`, which must be an object.
JsonResult<Json> take_member(Json& document, std::string_view key) {
  const auto found = document.find(std::string(key));
  if (found == document.end()) {
    return std::unexpected(JsonError{document_path.field(key).text(), "missing field"});
  }
  // Moving the value out and then erasing the member leaves only the package's fields in the
  // document that from_json reads at the end of application_from_json.
  Json value = std::move(*found);
  document.erase(found);
  return value;
}

}  // namespace

void write_application_json(const PackageParts& package, DataEncoding encoding,
                            const std::function<void(std::string_view)>& sink) {
  JsonTextWriter writer(sink);
  writer.begin_object();
  writer.key(format_key);
  writer.value(application_json_format);
  writer.key(encoding_key);
  writer.value(data_encoding_name(encoding));
  // Fields are visited in their declared order, so the document's member order follows the
  // record's.
  quv_package::for_each_field(package.records, [&](std::string_view name, const auto& member) {
    writer.key(name);
    // Chosen at compile time, the field whose type is a vector of TileImage is written from
    // package.tiles instead of from the records.
    if constexpr (std::same_as<std::decay_t<decltype(member)>,
                               std::vector<quv_package::TileImage>>) {
      write_json(writer, package.tiles, encoding);
    } else {
      write_json(writer, member, encoding);
    }
  });
  writer.end_object();
  writer.finish();
}

JsonResult<quv_package::Application> application_from_json(Json document) {
  // This is checked before any member is taken, because take_member needs an object.
  if (!document.is_object()) return std::unexpected(detail::type_error(document_path, "an object"));
  auto format = take_member(document, format_key);
  if (!format) return std::unexpected(format.error());
  // The format is checked before the encoding is read, so a document in an unknown format reports
  // that fault and not an encoding fault.
  if (auto checked = detail::check_format(*format); !checked) {
    return std::unexpected(checked.error());
  }
  auto encoding_value = take_member(document, encoding_key);
  if (!encoding_value) return std::unexpected(encoding_value.error());
  auto encoding = detail::read_encoding(*encoding_value);
  if (!encoding) return std::unexpected(encoding.error());

  quv_package::Application application;
  if (auto read = from_json(document, document_path, *encoding, application); !read) {
    return std::unexpected(read.error());
  }
  return application;
}

namespace detail {

JsonResult<void> check_format(const Json& value) {
  if (is_text(value, application_json_format)) return {};
  return std::unexpected(JsonError{
      document_path.field(format_key).text(),
      fmt::format("unknown format {}, expected \"{}\"", value.dump(), application_json_format)});
}

JsonResult<DataEncoding> read_encoding(const Json& value) {
  const auto path = document_path.field(encoding_key);
  // "omitted" is a known name, but it gets its own message because such a dump has no segment data
  // to pack.
  if (is_text(value, data_encoding_name(DataEncoding::omit))) {
    return std::unexpected(JsonError{path.text(),
                                     "this dump omits segment data; pack needs a dump made with "
                                     "--data hex or --data base64"});
  }
  // Only "hex" and "base64" are accepted; any other value, a non-string included, falls through to
  // the type error.
  for (const auto encoding : {DataEncoding::hex, DataEncoding::base64}) {
    if (is_text(value, data_encoding_name(encoding))) return encoding;
  }
  return std::unexpected(detail::type_error(path, "\"hex\" or \"base64\""));
}

}  // namespace detail
}  // namespace quvpkg
