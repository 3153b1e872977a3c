// JSON text written one member or element at a time, laid out exactly as render_json_text lays
// out a whole document (two-space indentation, a final newline), so large documents never exist
// as a document in memory: only their text does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json_mapping.hpp"

namespace quvpkg {

class JsonTextWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the open object; its value follows.
  void key(std::string_view name);
  // A whole value, laid out at the current depth.
  void value(const Json& value);
  // Ends the document with its newline.
  void finish() { out_ += '\n'; }

 private:
  void separate();
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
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
