#include "json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "byte_encoding.hpp"
#include "json_scalars.hpp"

namespace quvpkg {
namespace {

// Large enough that handing on costs nothing next to writing, small enough to stay in cache.
constexpr std::size_t piece_bytes = 64 * 1024;
// Room beyond a piece for what one call writes, so that most calls need no check of their own.
constexpr std::size_t spare_bytes = 64 * 1024;
// Bytes encoded per step of a byte array: a multiple of 3, so that base64 needs no padding
// before the array's end, and small enough that its text fits the spare room.
constexpr std::size_t bytes_per_step = 3 * 4 * 1024;
// A line break and the indentation of the usual depths in one piece.
constexpr std::string_view line_breaks =
    "\n                                                                ";

}  // namespace

JsonTextWriter::JsonTextWriter(std::function<void(std::string_view)> sink,
                               std::optional<std::size_t> line_depth)
    : sink_(std::move(sink)),
      buffer_(std::make_unique_for_overwrite<char[]>(piece_bytes + spare_bytes)),
      cursor_(buffer_.get()),
      end_(buffer_.get() + piece_bytes + spare_bytes),
      line_depth_(line_depth) {}

void JsonTextWriter::hand_on() {
  sink_(std::string_view(buffer_.get(), static_cast<std::size_t>(cursor_ - buffer_.get())));
  cursor_ = buffer_.get();
}

// Hands on what is written, and makes the buffer larger when `count` is more than it holds.
void JsonTextWriter::grow(std::size_t count) {
  hand_on();
  const auto capacity = static_cast<std::size_t>(end_ - buffer_.get());
  if (count <= capacity) return;
  buffer_ = std::make_unique_for_overwrite<char[]>(count);
  cursor_ = buffer_.get();
  end_ = buffer_.get() + count;
}

void JsonTextWriter::finish() {
  room(1);
  put('\n');
  hand_on();
}

void JsonTextWriter::new_line() {
  if (line_depth_) {
    if (!flat()) {
      room(1);
      put('\n');
    }
    return;
  }
  const std::size_t indent = 2 * empty_.size();
  if (indent < line_breaks.size()) {
    // The whole run is copied, a copy of fixed length that compiles to a few stores; the cursor
    // moves past the line break and this depth's indentation only.
    room(line_breaks.size());
    put(line_breaks);
    cursor_ -= line_breaks.size() - (indent + 1);
  } else {
    room(indent + 1);
    put('\n');
    std::memset(cursor_, ' ', indent);
    cursor_ += indent;
  }
}

void JsonTextWriter::separate() {
  if (static_cast<std::size_t>(cursor_ - buffer_.get()) >= piece_bytes) hand_on();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  room(1);
  if (empty_.back() == 0) put(',');
  empty_.back() = 0;
  new_line();
}

void JsonTextWriter::text(std::string_view text) {
  separate();
  room(quoted_json_room(text.size()));
  cursor_ = write_quoted_json(cursor_, text);
}

void JsonTextWriter::laid_out(std::string_view text) {
  separate();
  room(text.size());
  put(text);
}

void JsonTextWriter::number(std::uint64_t number) {
  separate();
  room(20);
  cursor_ = std::to_chars(cursor_, end_, number).ptr;
}

void JsonTextWriter::number(double number) {
  separate();
  room(double_json_room);
  cursor_ = write_json_double(cursor_, number);
}

void JsonTextWriter::boolean(bool value) {
  separate();
  room(5);
  put(value ? "true" : "false");
}

void JsonTextWriter::value(const Json& value) {
  separate();
  const std::string text = value.dump(line_depth_ ? -1 : 2);
  // Texts are escaped, so every line break is the layout's own; indent it to this depth.
  std::string_view rest = text;
  for (auto line_end = rest.find('\n'); line_end != std::string_view::npos;
       line_end = rest.find('\n')) {
    room(line_end);
    put(rest.substr(0, line_end));
    new_line();
    rest.remove_prefix(line_end + 1);
  }
  room(rest.size());
  put(rest);
}

void JsonTextWriter::bytes(std::span<const std::uint8_t> bytes, DataEncoding encoding) {
  if (encoding == DataEncoding::omit) {
    value(detail::bytes_to_json(bytes, encoding));
    return;
  }
  separate();
  const bool hex = encoding == DataEncoding::hex;
  room(1);
  put('"');
  while (!bytes.empty()) {
    const auto step = bytes.first(std::min(bytes.size(), bytes_per_step));
    const std::size_t size = hex ? hex_text_size(step.size()) : base64_text_size(step.size());
    if (static_cast<std::size_t>(cursor_ - buffer_.get()) >= piece_bytes) hand_on();
    room(size);
    hex ? encode_hex_into(step, cursor_) : encode_base64_into(step, cursor_);
    cursor_ += size;
    bytes = bytes.subspan(step.size());
  }
  room(1);
  put('"');
}

void JsonTextWriter::open(char bracket) {
  separate();
  room(1);
  put(bracket);
  empty_.push_back(1);
}

void JsonTextWriter::close(char bracket) {
  const bool was_empty = empty_.back() != 0;
  const bool was_flat = flat();  // a flat container closes on its own line
  empty_.pop_back();
  if (!was_empty && !was_flat) new_line();
  room(1);
  put(bracket);
}

}  // namespace quvpkg
