/*
 * Builds a path's text by recursing to the root first, so each parent prints before its children.
 */
#include "field_path.hpp"

namespace quvpkg {

std::string FieldPath::text() const {
  std::string out;
  append_to(out);
  return out.empty() ? std::string("(root)") : out;
}

void FieldPath::append_to(std::string& out) const {
  if (parent_ == nullptr) return;
  parent_->append_to(out);
  if (keyed_) {
    out += '[';
    out += name_;
    out += ']';
    return;
  }
  if (name_.empty()) {
    out += '[';
    out += std::to_string(index_);
    out += ']';
    return;
  }
  // The first name gets no leading dot, giving "tiles" and then ".segments"; elements and keys
  // attach their brackets directly.
  if (!out.empty()) out += '.';
  out += name_;
}

}  // namespace quvpkg
