// A JSON value laid out on one line without spaces, as JsonTextWriter lays out the values below its
// line depth, written into one buffer that keeps its room from value to value. For values written
// by the million (a trace's events): each is built here with none of the layout's bookkeeping,
// then handed on whole with `JsonTextWriter::laid_out`.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "json_scalars.hpp"

namespace quvpkg {

class FlatJsonWriter {
 public:
  FlatJsonWriter();

  // Starts the next value, dropping the text of the last.
  void clear() noexcept {
    cursor_ = buffer_.get();
    empty_ = 1;
    after_key_ = false;
  }
  // The value written since `clear`.
  [[nodiscard]] std::string_view text() const noexcept {
    return {buffer_.get(), static_cast<std::size_t>(cursor_ - buffer_.get())};
  }

  // The calls of JsonTextWriter, for `write_json`. Objects and arrays nest at most 63 deep.
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Names hold nothing to escape, as JsonTextWriter::key's.
  void key(std::string_view name) {
    room(name.size() + 4);
    separate();
    put('"');
    put(name);
    put(std::string_view("\":"));
    after_key_ = true;
  }
  void text(std::string_view text) {
    room(quoted_json_room(text.size()) + 1);
    separate();
    cursor_ = write_quoted_json(cursor_, text);
  }
  void number(std::uint64_t number) {
    room(21);
    separate();
    cursor_ = std::to_chars(cursor_, end_, number).ptr;
  }
  void number(double number) {
    room(double_json_room + 1);
    separate();
    cursor_ = write_double(number);
  }
  void boolean(bool value) {
    room(6);
    separate();
    put(value ? std::string_view("true") : std::string_view("false"));
  }

 private:
  // A comma before every value of a container but its first, and none after a key.
  void separate() {
    if (after_key_) {
      after_key_ = false;
    } else if ((empty_ & 1) == 0) {
      put(',');
    }
    empty_ &= ~std::uint64_t{1};
  }
  void open(char bracket) {
    room(2);
    separate();
    put(bracket);
    empty_ = (empty_ << 1) | 1;
  }
  void close(char bracket) {
    room(1);
    put(bracket);
    empty_ >>= 1;
  }
  void room(std::size_t count) {
    if (static_cast<std::size_t>(end_ - cursor_) < count) grow(count);
  }
  void grow(std::size_t count);
  [[nodiscard]] char* write_double(double number);
  void put(char c) { *cursor_++ = c; }
  void put(std::string_view text) {
    std::memcpy(cursor_, text.data(), text.size());
    cursor_ += text.size();
  }

  std::unique_ptr<char[]> buffer_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  // One bit per open container, the innermost lowest, and one for the value itself below them:
  // set while nothing is written into it.
  std::uint64_t empty_ = 1;
  bool after_key_ = false;
  // The texts of the last two doubles written, by their bits: a trace's durations repeat from
  // event to event, with a start time between each two.
  struct RecentDouble {
    std::uint64_t bits = 0;
    std::size_t length = 0;  // 0 while unused
    char text[double_json_room];
  };
  std::array<RecentDouble, 2> recent_{};
  std::size_t next_recent_ = 0;
};

}  // namespace quvpkg
