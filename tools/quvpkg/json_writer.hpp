// JSON text written one member or element at a time, laid out exactly as render_json_text lays
// out a whole document (two-space indentation, a final newline), and handed on in pieces of about
// 64 KiB: a large document never exists in memory, neither as a document nor as its text.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_mapping.hpp"

namespace quvpkg {

class JsonTextWriter {
 public:
  // Hands the text to `sink` in order; the last piece comes with `finish`.
  explicit JsonTextWriter(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the open object; its value follows.
  void key(std::string_view name);
  // A whole value, laid out at the current depth.
  void value(const Json& value);
  // A byte array as to_json(bytes, encoding) gives it; hex and base64 are encoded straight into
  // the pieces handed on, without a text of the whole array.
  void bytes(std::span<const std::uint8_t> bytes, DataEncoding encoding);
  // Ends the document with its newline and hands on the rest of the text.
  void finish();

 private:
  void separate();
  void open(char bracket);
  void close(char bracket);
  void hand_on();

  std::function<void(std::string_view)> sink_;
  std::string out_;          // text not yet handed on
  std::vector<bool> empty_;  // per open container: nothing written into it yet
  bool after_key_ = false;
};

// Writes `value` as to_json(value, encoding) would give it, but records and arrays of records
// member by member.
template <class T>
void write_json(JsonTextWriter& writer, const T& value, DataEncoding encoding) {
  if constexpr (quv_package::DescribedRecord<T>) {
    writer.begin_object();
    quv_package::for_each_field(value, [&](std::string_view name, const auto& member) {
      writer.key(name);
      write_json(writer, member, encoding);
    });
    writer.end_object();
  } else if constexpr (quv_package::detail::is_vector<T>::value) {
    if constexpr (quv_package::DescribedRecord<typename T::value_type>) {
      writer.begin_array();
      for (const auto& element : value) write_json(writer, element, encoding);
      writer.end_array();
    } else {
      writer.value(to_json(value, encoding));
    }
  } else {
    writer.value(to_json(value, encoding));
  }
}

}  // namespace quvpkg
