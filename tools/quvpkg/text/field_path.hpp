// The position of a value inside a record tree, such as `tiles[0].segments[1].address`.
//
// Nodes live on the stack of the walk that visits the value and point to their parent, so a path
// costs nothing until an error or a difference needs its text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quvpkg {

class FieldPath {
 public:
  // The root: the record the walk starts from, rendered as nothing.
  FieldPath() = default;

  // A child points to its parent, so children are only made of paths that outlive them.
  [[nodiscard]] FieldPath field(std::string_view name) const& { return FieldPath(this, name, 0); }
  [[nodiscard]] FieldPath element(std::size_t index) const& { return FieldPath(this, {}, index); }
  // An element named by what identifies it rather than by its position: `key` renders inside the
  // brackets (`tiles[physical_tile=4]`) and, like a name, must outlive the path.
  [[nodiscard]] FieldPath keyed(std::string_view key) const& {
    return FieldPath(this, key, 0, true);
  }
  FieldPath field(std::string_view name) && = delete;
  FieldPath element(std::size_t index) && = delete;
  FieldPath keyed(std::string_view key) && = delete;

  // "tiles[0].segments[1].address"; the root alone renders as "(root)".
  [[nodiscard]] std::string text() const;

 private:
  FieldPath(const FieldPath* parent, std::string_view name, std::size_t index, bool keyed = false)
      : parent_(parent), name_(name), index_(index), keyed_(keyed) {}
  void append_to(std::string& out) const;

  const FieldPath* parent_ = nullptr;
  std::string_view name_;  // empty for an array element
  std::size_t index_ = 0;
  bool keyed_ = false;  // `name_` is an element's key
};

}  // namespace quvpkg
