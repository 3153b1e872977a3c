/*
 * Builds pandas columns and frames from data gathered in C++: TextCodes assigns each distinct text
 * a code, NameLabels keeps display labels alive, and the remaining helpers call pandas.
 */
#include "frames.hpp"

#include "arguments.hpp"
#include "quv_package/profile_groups.hpp"

namespace quv_package::python {

void TextCodes::add(std::string_view text) {
  auto found = index_.find(text);
  if (found == index_.end()) {
    // A new text gets the number of distinct texts seen so far: adding "a", "b", "a" gives codes
    // 0, 1, 0. The map key views the deque's copy, not the caller's text.
    const auto code = static_cast<std::int32_t>(texts_.size());
    found = index_.emplace(texts_.emplace_back(text), code).first;
  }
  codes_.push_back(found->second);
}

std::string_view NameLabels::operator()(std::string_view name, std::string_view unnamed) {
  if (name.empty()) return unnamed;
  if (!label_is_quoted(name)) return name;
  // Stored in the deque so that the returned view stays valid.
  return quoted_.emplace_back(name_label(name, unnamed));
}

py::object TextCodes::categorical() {
  py::list categories;
  for (const auto& text : texts_) categories.append(text_to_python(text));
  // from_codes turns each -1 code into a missing value.
  return py::module_::import("pandas")
      .attr("Categorical")
      .attr("from_codes")(owning_array(std::move(codes_)), categories);
}

py::object ordered_categorical(std::vector<std::int8_t>&& codes, const py::list& names) {
  return py::module_::import("pandas")
      .attr("Categorical")
      .attr("from_codes")(owning_array(std::move(codes)), names, py::arg("ordered") = true);
}

py::object frame_of(const py::dict& columns) {
  return py::module_::import("pandas").attr("DataFrame")(columns, py::arg("copy") = false);
}

}  // namespace quv_package::python
