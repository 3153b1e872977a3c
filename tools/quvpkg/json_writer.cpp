#include "json_writer.hpp"

namespace quvpkg {
namespace {

// Large enough that handing on costs nothing next to writing, small enough to stay in cache.
constexpr std::size_t piece_bytes = 64 * 1024;

}  // namespace

void JsonTextWriter::finish() {
  out_ += '\n';
  sink_(out_);
  out_.clear();
}

void JsonTextWriter::separate() {
  if (out_.size() >= piece_bytes) {
    sink_(out_);
    out_.clear();
  }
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
