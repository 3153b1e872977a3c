#include "json_writer.hpp"

#include <algorithm>

#include "byte_encoding.hpp"

namespace quvpkg {
namespace {

// Large enough that handing on costs nothing next to writing, small enough to stay in cache.
constexpr std::size_t piece_bytes = 64 * 1024;
// Bytes encoded per step of a byte array: a multiple of 3, so that base64 needs no padding
// before the array's end, whose text fills about one piece.
constexpr std::size_t bytes_per_step = 3 * 8 * 1024;

}  // namespace

void JsonTextWriter::hand_on() {
  sink_(out_);
  out_.clear();
}

void JsonTextWriter::finish() {
  out_ += '\n';
  hand_on();
}

void JsonTextWriter::separate() {
  if (out_.size() >= piece_bytes) hand_on();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  out_ += '\n';
  out_.append(2 * empty_.size(), ' ');
}

void JsonTextWriter::key(std::string_view name) {
  separate();
  out_ += Json(name).dump();
  out_ += ": ";
  after_key_ = true;
}

void JsonTextWriter::value(const Json& value) {
  separate();
  const std::string text = value.dump(2);
  // Texts are escaped, so every line break is the layout's own; indent it to this depth.
  for (const char c : text) {
    out_ += c;
    if (c == '\n') out_.append(2 * empty_.size(), ' ');
  }
}

void JsonTextWriter::bytes(std::span<const std::uint8_t> bytes, DataEncoding encoding) {
  if (encoding == DataEncoding::omit) {
    value(detail::bytes_to_json(bytes, encoding));
    return;
  }
  separate();
  const bool hex = encoding == DataEncoding::hex;
  out_ += '"';
  while (!bytes.empty()) {
    const auto step = bytes.first(std::min(bytes.size(), bytes_per_step));
    const std::size_t size = hex ? hex_text_size(step.size()) : base64_text_size(step.size());
    const std::size_t start = out_.size();
    // The callback's own size argument is not the size asked for in GCC 12's library.
    out_.resize_and_overwrite(start + size, [&](char* text, std::size_t) {
      hex ? encode_hex_into(step, text + start) : encode_base64_into(step, text + start);
      return start + size;
    });
    bytes = bytes.subspan(step.size());
    if (out_.size() >= piece_bytes) hand_on();
  }
  out_ += '"';
}

void JsonTextWriter::open(char bracket) {
  separate();
  out_ += bracket;
  empty_.push_back(true);
}

void JsonTextWriter::close(char bracket) {
  const bool was_empty = empty_.back();
  empty_.pop_back();
  if (!was_empty) {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }
  out_ += bracket;
}

}  // namespace quvpkg
