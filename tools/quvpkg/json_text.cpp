/*
 * Parses JSON text strictly and renders Json in the tool's layout. While parsing, a callback keeps
 * one set of member names for each open object and remembers the first name repeated within one
 * object. Parse failures come back as the library's message without its bracketed tag.
 */
#include "json_text.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

namespace quvpkg {

std::expected<Json, std::string> parse_json_text(std::string_view text) {
  // One set of member names per object being read, innermost last.
  std::vector<std::unordered_set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  // Returning true keeps every value. A duplicate is only recorded, and parsing goes on to the
  // end.
  const Json::parser_callback_t watch_members = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // Only the first repeated name is kept, so the message names the earliest duplicate in the
        // text.
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json json = Json::parse(text, watch_members);
    // The duplicate check runs only after a full parse, so a syntax error anywhere in the text is
    // reported instead.
    if (duplicate) return std::unexpected("duplicate member \"" + *duplicate + "\"");
    return json;
  } catch (const Json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view message = error.what();
    // When the message has no "] ", it is returned whole.
    if (const auto tag_end = message.find("] "); tag_end != std::string_view::npos) {
      message.remove_prefix(tag_end + 2);
    }
    return std::unexpected(std::string(message));
  }
}

std::string render_json_text(const Json& json) {
  return json.dump(2) + '\n';
}

}  // namespace quvpkg
