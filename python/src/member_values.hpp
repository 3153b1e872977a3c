// Field values of records between Python and C++: numbers, flags, enumerants, texts, bytes, lists
// and records, each converted with its range checked and its name in every refusal.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "arguments.hpp"
#include "buffers.hpp"
#include "enum_classes.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/fields.hpp"
#include "record_tree.hpp"

namespace quv_package::python {

template <class T>
inline constexpr bool is_vector_v = quv_package::is_vector<T>::value;

// An enumerant given as a member of its Python enumeration, as its number or as its name.
template <DescribedEnum Enum>
[[nodiscard]] Enum enumerant_from(py::handle object, const std::string& what) {
  const auto names = [] {
    std::string listed;
    for (const auto& enumerant : Describe<Enum>::enumerants) {
      listed += (listed.empty() ? "" : ", ") + std::string(enumerant.name);
    }
    return listed;
  };
  const bool member = py::isinstance(object, enum_class<Enum>);
  if (PyUnicode_Check(object.ptr()) && (member || PyUnicode_CheckExact(object.ptr()))) {
    if (const auto found = enumerant_from_name<Enum>(std::string(py::str(object)))) return *found;
    throw py::value_error(
        fmt::format("{} must be one of {}, got '{}'", what, names(), std::string(py::str(object))));
  }
  // Plain ints besides the names: a bool or a member of another enumeration is a mistake.
  if (!PyLong_CheckExact(object.ptr())) {
    throw py::type_error(
        fmt::format("{} must be {}, not {}", what, Describe<Enum>::name, type_name(object)));
  }
  const auto number = integer_from<std::underlying_type_t<Enum>>(object, what);
  const auto candidate = static_cast<Enum>(number);
  if (!enumerant_name(candidate)) {
    throw py::value_error(
        fmt::format("{} must be one of {}, got {}", what, names(), std::to_string(number)));
  }
  return candidate;
}

// A view of `record` as the top record of a tree of its own.
template <DescribedRecord Record>
[[nodiscard]] RecordView<Record> owned_view(Record record) {
  return {TreePlace<Record>::own(std::move(record), std::string(Describe<Record>::name))};
}

template <DescribedRecord Record>
[[nodiscard]] const RecordView<Record>& view_from(py::handle object, const std::string& what) {
  if (!py::isinstance<RecordView<Record>>(object)) {
    throw py::type_error(
        fmt::format("{} must be {}, not {}", what, Describe<Record>::name, type_name(object)));
  }
  return object.cast<const RecordView<Record>&>();
}

template <DescribedRecord Record>
[[nodiscard]] const Record& record_from(py::handle object, const std::string& what) {
  return view_from<Record>(object, what).place.get();
}

// The C++ value of a field of type `Member` given as `object`. `what` names the field or argument
// in messages.
template <class Member>
[[nodiscard]] Member member_from(py::handle object, const std::string& what) {
  if constexpr (std::is_same_v<Member, bool>) {
    return bool_from(object, what);
  } else if constexpr (std::is_integral_v<Member>) {
    return integer_from<Member>(object, what);
  } else if constexpr (DescribedEnum<Member>) {
    return enumerant_from<Member>(object, what);
  } else if constexpr (std::is_same_v<Member, std::string>) {
    return text_from(object, what);
  } else if constexpr (std::is_same_v<Member, std::vector<std::uint8_t>>) {
    return copied_bytes(object, what);
  } else if constexpr (DescribedRecord<Member>) {
    return record_from<Member>(object, what);
  } else {
    static_assert(is_vector_v<Member>, "a field of a type the module does not convert");
    // Any iterable but a text or a bytes-like object, whose items would be characters or bytes.
    if (PyUnicode_Check(object.ptr()) || PyObject_CheckBuffer(object.ptr()) ||
        !py::isinstance<py::iterable>(object)) {
      throw py::type_error(fmt::format("{} must be a sequence, not {}", what, type_name(object)));
    }
    Member values;
    std::size_t index = 0;
    for (const auto item : object) {
      values.push_back(
          member_from<typename Member::value_type>(item, fmt::format("{}[{}]", what, index++)));
    }
    return values;
  }
}

// The Python value of a field that is not a record or a list (those are shown as views).
template <class Member>
[[nodiscard]] py::object scalar_to_python(const Member& value) {
  if constexpr (std::is_same_v<Member, bool>) {
    return py::bool_(value);
  } else if constexpr (std::is_integral_v<Member>) {
    return py::int_(value);
  } else if constexpr (DescribedEnum<Member>) {
    // A value outside the enumeration (only a C++ caller can make one) stays a plain int.
    const auto name = enumerant_name(value);
    if (!name) return py::int_(static_cast<std::underlying_type_t<Member>>(value));
    return enum_class<Member>.attr(std::string(*name).c_str());
  } else if constexpr (std::is_same_v<Member, std::string>) {
    return text_to_python(value);
  } else {
    static_assert(std::is_same_v<Member, std::vector<std::uint8_t>>);
    return py::bytes(reinterpret_cast<const char*>(value.data()), value.size());
  }
}

// The Python value of the field at `place`: a view for a record or a list, else the value.
template <class Member>
[[nodiscard]] py::object member_to_python(const TreePlace<Member>& place) {
  if constexpr (DescribedRecord<Member>) {
    return py::cast(RecordView<Member>{place});
  } else if constexpr (is_vector_v<Member> && !std::is_same_v<Member, std::vector<std::uint8_t>>) {
    return py::cast(ListView<typename Member::value_type>{place});
  } else {
    return scalar_to_python(place.get());
  }
}

}  // namespace quv_package::python
