// JSON text written one member or element at a time, laid out exactly as render_json_text lays
// out a whole document (two-space indentation, a final newline), and handed on in pieces of about
// 64 KiB: a large document never exists in memory, neither as a document nor as its text.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json_mapping.hpp"
#include "package_parts.hpp"

namespace quvpkg {

class JsonTextWriter {
 public:
  // Hands the text to `sink` in order; the last piece comes with `finish`. With `line_depth`, the
  // text is laid out flat instead: no indentation, and line breaks only between the members and
  // elements of the outermost `line_depth` levels, whose deeper values take one line each without
  // spaces (a trace's events: one per line at depth 2).
  explicit JsonTextWriter(std::function<void(std::string_view)> sink,
                          std::optional<std::size_t> line_depth = std::nullopt);

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the open object; its value follows. Names are field names and fixed keys,
  // which hold nothing to escape, so they are written as they stand. Defined here so that a name
  // known when compiling is copied with a copy of fixed length, not a call.
  void key(std::string_view name) {
    separate();
    room(name.size() + 4);
    put('"');
    put(name);
    put(flat() ? std::string_view("\":") : std::string_view("\": "));
    after_key_ = true;
  }
  // A whole value, laid out at the current depth.
  void value(const Json& value);
  // Scalars written straight into the text, as `value(Json(x))` would lay them out.
  void text(std::string_view text);
  void number(std::uint64_t number);
  void number(double number);
  void boolean(bool value);
  // A value already laid out flat, as values below the line depth are: handed on as it stands.
  void laid_out(std::string_view text);
  // A byte array as to_json(bytes, encoding) gives it; hex and base64 are encoded straight into
  // the pieces handed on, without a text of the whole array.
  void bytes(std::span<const std::uint8_t> bytes, DataEncoding encoding);
  // Ends the document with its newline and hands on the rest of the text.
  void finish();

 private:
  void separate();
  void new_line();
  // Whether values at the current depth are written on one line without spaces.
  [[nodiscard]] bool flat() const noexcept { return line_depth_ && empty_.size() > *line_depth_; }
  void open(char bracket);
  void close(char bracket);
  void hand_on();
  // Makes room for `count` more characters at `cursor_`.
  void room(std::size_t count) {
    if (static_cast<std::size_t>(end_ - cursor_) < count) grow(count);
  }
  void grow(std::size_t count);
  void put(char c) { *cursor_++ = c; }
  void put(std::string_view text) {
    std::memcpy(cursor_, text.data(), text.size());
    cursor_ += text.size();
  }

  std::function<void(std::string_view)> sink_;
  // Text not yet handed on, from the start of `buffer_` to `cursor_`.
  std::unique_ptr<char[]> buffer_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  std::vector<std::uint8_t> empty_;  // per open container: 1 while nothing is written into it
  bool after_key_ = false;
  std::optional<std::size_t> line_depth_;
};

// Writes `value` as to_json(value, encoding) would give it, member by member and element by
// element, with no document in between, through `writer`: a JsonTextWriter, or a writer of the
// same calls (FlatJsonWriter) for values without byte arrays. A span is written as the vector it
// stands for, and a tile or segment in the view's shape as its record.
template <class Writer, class T>
void write_json(Writer& writer, const T& value, DataEncoding encoding) {
  if constexpr (std::same_as<T, bool>) {
    writer.boolean(value);
  } else if constexpr (std::unsigned_integral<T>) {
    writer.number(std::uint64_t{value});
  } else if constexpr (std::same_as<T, std::string>) {
    writer.text(value);
  } else if constexpr (quv_package::DescribedEnum<T>) {
    writer.text(quv_package::enumerant_name(value).value_or(""));
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>> ||
                       std::same_as<T, std::span<const std::uint8_t>>) {
    writer.bytes(value, encoding);
  } else if constexpr (quv_package::is_vector<T>::value || quvpkg::is_span<T>::value) {
    writer.begin_array();
    for (const auto& element : value) write_json(writer, element, encoding);
    writer.end_array();
  } else {
    static_assert(quv_package::DescribedRecord<T>, "no JSON form for this type");
    writer.begin_object();
    quv_package::for_each_field(value, [&](std::string_view name, const auto& member) {
      writer.key(name);
      write_json(writer, member, encoding);
    });
    writer.end_object();
  }
}

}  // namespace quvpkg
