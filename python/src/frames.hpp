// pandas frames from columns built in C++: integers are int64 (so that differences of cycle counts
// never wrap), texts that repeat are categoricals, and kinds are ordered categoricals of their
// enumerants' names, which the enumeration members compare equal to (see enums.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "buffers.hpp"
#include "quv_package/fields.hpp"

namespace quv_package::python {

// Distinct texts in order of first appearance, and each row's index into them (-1 for a missing
// value). Filled without the GIL. Each distinct text is copied once, so the records it came from
// may change or go (a tile read into a reused record) while the column grows.
class TextCodes {
 public:
  void add(std::string_view text);
  void add_missing() { codes_.push_back(-1); }
  void reserve(std::size_t rows) { reserve_column(codes_, rows); }
  // A pandas Categorical of the texts added. Call with the GIL held.
  [[nodiscard]] py::object categorical();

 private:
  std::unordered_map<std::string_view, std::int32_t> index_;  // views into `texts_`
  std::deque<std::string> texts_;                             // a deque never moves what it holds
  std::vector<std::int32_t> codes_;
};

// Kernel and operation names as the tool shows them (see name_label): the placeholder for an
// empty name, quotes around a name that could be read as one. Keeps the quoted names that
// TextCodes views.
class NameLabels {
 public:
  [[nodiscard]] std::string_view operator()(std::string_view name, std::string_view unnamed);

 private:
  std::deque<std::string> quoted_;  // a deque never moves them
};

// An ordered categorical of `Enum`'s names; `codes` hold each row's position among them.
template <DescribedEnum Enum>
[[nodiscard]] py::object enumerant_column(std::vector<std::int8_t>&& codes);

// The position of `value` among `Enum`'s enumerants, for `enumerant_column`; -1 outside them.
template <DescribedEnum Enum>
[[nodiscard]] std::int8_t enumerant_code(Enum value) {
  const auto& enumerants = Describe<Enum>::enumerants;
  for (std::size_t i = 0; i < enumerants.size(); ++i) {
    if (enumerants[i].value == value) return static_cast<std::int8_t>(i);
  }
  return -1;
}

[[nodiscard]] py::object ordered_categorical(std::vector<std::int8_t>&& codes,
                                             const py::list& names);

template <DescribedEnum Enum>
py::object enumerant_column(std::vector<std::int8_t>&& codes) {
  py::list names;
  for (const auto& enumerant : Describe<Enum>::enumerants) {
    names.append(py::str(enumerant.name.data(), enumerant.name.size()));
  }
  return ordered_categorical(std::move(codes), names);
}

// A frame of `columns` (name to column, in order), the columns taken over without copies.
[[nodiscard]] py::object frame_of(const py::dict& columns);

}  // namespace quv_package::python
