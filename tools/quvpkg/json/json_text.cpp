#include "json_text.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quvpkg {
namespace {

// Up to this many members a repeated name is found by scanning the object itself; larger objects
// keep a set of their names, so the check stays linear for any size.
constexpr std::size_t scanned_members = 16;

// Line and column (both from 1) of the first bracket that opens nesting level `level`, in the
// column convention of the parser's own messages. Only called on text the parser read without
// fault up to that bracket, so strings and escapes are well formed there.
std::pair<std::size_t, std::size_t> opening_position(std::string_view text, std::size_t level) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '\n') {
      ++line;
      line_start = i + 1;
    } else if (c == '[' || c == '{') {
      if (++depth == level) return {line, i - line_start + 1};
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {line, text.size() - line_start};
}

// Builds the document from the parser's events, refusing nesting beyond `max_json_depth` and
// repeated member names as they arrive.
class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
  bool string(string_t& value) { return add(Json(std::move(value))); }
  bool binary(binary_t& value) { return add(Json(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Open& object = open_.back();
    const auto& members = object.value->get_ref<const Json::object_t&>();
    bool repeated = false;
    if (object.names) {
      repeated = !object.names->insert(name).second;
    } else {
      for (const auto& member : members) repeated = repeated || member.first == name;
      if (!repeated && members.size() + 1 >= scanned_members) {
        object.names = std::make_unique<std::unordered_set<std::string>>();
        for (const auto& member : members) object.names->insert(member.first);
        object.names->insert(name);
      }
    }
    if (repeated) {
      error_ = "duplicate member \"" + name + "\"";
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = detail::parser_message(error.what());
    return false;
  }

  [[nodiscard]] bool too_deep() const { return too_deep_; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] Json take() { return std::move(root_); }

 private:
  struct Open {
    Json* value = nullptr;
    std::unique_ptr<std::unordered_set<std::string>> names;  // only for large objects
  };

  // Places `value` where the document expects the next value; returns where it now lives.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    // The name is known to be new, so append without the map's own linear search for it.
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        parent.get_ref<Json::object_t&>());
    members.emplace_back(std::move(pending_key_), std::move(value));
    return &members.back().second;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (open_.size() == max_json_depth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(Open{place(std::move(container)), nullptr});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Open> open_;
  std::string pending_key_;
  std::string error_;
  bool too_deep_ = false;
};

}  // namespace

namespace detail {

std::string parser_message(std::string_view what) {
  // Without the "[json.exception.parse_error.101] " tag.
  if (const auto tag_end = what.find("] "); tag_end != std::string_view::npos) {
    what.remove_prefix(tag_end + 2);
  }
  return std::string(what);
}

std::string nul_byte_message(std::size_t at) {
  return fmt::format(
      "not JSON: byte {} is a NUL byte, so this is a binary file; pack reads the JSON that dump "
      "writes",
      at);
}

std::string too_deep_message(std::size_t line, std::size_t column) {
  return fmt::format("parse error at line {}, column {}: nested deeper than {} levels", line,
                     column, max_json_depth);
}

}  // namespace detail

std::expected<Json, std::string> parse_json_text(std::string_view text) {
  if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
    return std::unexpected(detail::nul_byte_message(
        static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())));
  }
  DocumentBuilder builder;
  if (Json::sax_parse(text, &builder)) return builder.take();
  if (builder.too_deep()) {
    const auto [line, column] = opening_position(text, max_json_depth + 1);
    return std::unexpected(detail::too_deep_message(line, column));
  }
  return std::unexpected(builder.error());
}

std::string render_json_text(const Json& json) {
  return json.dump(2) + '\n';
}

}  // namespace quvpkg
