// The generic binding of the records as Python classes and of their lists as live read-only
// sequences (see records.cpp), for the two files that bind them in halves, so that the halves
// compile side by side.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "bindings.hpp"
#include "construction.hpp"
#include "member_values.hpp"
#include "pickling.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/records.hpp"
#include "record_docs.hpp"
#include "record_repr.hpp"
#include "sequences.hpp"

namespace quv_package::python::record_classes {

// A record from `Type(field=value, ...)`: every field defaults to the C++ default.
template <DescribedRecord Record>
Record record_from_keywords(const py::args& args, const py::kwargs& kwargs) {
  // The record's Python name, used in every error message below.
  const std::string type(Describe<Record>::name);
  // Positional values are refused before any field is set. For example, a call with two positional
  // values reports "(2 positional given)".
  if (!args.empty()) {
    throw py::type_error(
        fmt::format("{}() takes keyword arguments only ({} positional given)", type, args.size()));
  }
  // Value-initialised, so every field not named among the keywords keeps its C++ default.
  Record record{};
  for (const auto& [key, value] : kwargs) {
    const std::string name = py::str(key);
    const std::string what = fmt::format("{}() argument '{}'", type, name);
    // Matches the keyword against each described field's name in a fold. The || stops at the first
    // match, so at most one field is assigned, converted by member_from to that field's exact
    // member type.
    const bool known = std::apply(
        [&](const auto&... field) {
          const auto set = [&](const auto& one) {
            if (one.name != name) return false;
            using Member = std::remove_cvref_t<decltype(record.*(one.member))>;
            record.*(one.member) = member_from<Member>(value, what);
            return true;
          };
          return (set(field) || ...);
        },
        Describe<Record>::fields);
    // No field has this name, so it is reported with the wording of Python's own
    // unexpected-keyword TypeError.
    if (!known) {
      throw py::type_error(fmt::format("{}() got an unexpected keyword argument '{}'", type, name));
    }
  }
  return record;
}

// Exposes one field as a read-write property of the record's view class. The getter and setter
// both go through the view's TreePlace for that member.
template <class Record, class Member>
void bind_field(py::class_<RecordView<Record>>& type, const Field<Record, Member>& field) {
  const auto member = field.member;
  const std::string_view name = field.name;
  // Prefix for conversion errors in the setter, such as "Segment.address".
  const std::string what = fmt::format("{}.{}", Describe<Record>::name, name);
  type.def_property(
      name.data(),
      [member, name](const RecordView<Record>& self) {
        static_cast<void>(self.place.get());  // a record that is gone raises under its own name
        return member_to_python(self.place.member(member, name));
      },
      [member, name, what](const RecordView<Record>& self, py::handle value) {
        static_cast<void>(self.place.get());
        const auto place = self.place.member(member, name);
        place.require_writable();  // before a wrong value could raise something else
        // The value is converted before it is assigned, so a value that fails to convert leaves
        // the field unchanged.
        auto converted = member_from<Member>(value, what);
        place.assign(std::move(converted));
      },
      record_doc(Describe<Record>::name, name));
}

// A field's value as pickle keeps it: a list as a plain list of its elements.
template <class Member>
py::object picklable(const TreePlace<Member>& place) {
  // Uses the same conversion as the getter. A list field other than a byte array is then turned
  // into a plain Python list of its elements, while byte arrays keep member_to_python's form.
  py::object value = member_to_python(place);
  if constexpr (is_vector_v<Member> && !std::is_same_v<Member, std::vector<std::uint8_t>>) {
    return py::list(value);
  }
  return value;
}

// Binds one record type as a final class over RecordView, with keyword construction through
// __new__, one property per field, value equality, a bounded repr, debug text, copying and
// pickling.
template <DescribedRecord Record>
void bind_record(py::module_& module) {
  using View = RecordView<Record>;
  const std::string name(Describe<Record>::name);
  py::class_<View> type(module, name.c_str(), record_doc(name), py::is_final());
  // __new__ builds the record from keywords and wraps it in a new TreePlace that owns it under the
  // type's name.
  type.def_static(
      "__new__",
      [name](py::handle, const py::args& args, const py::kwargs& kwargs) {
        return View{TreePlace<Record>::own(record_from_keywords<Record>(args, kwargs), name)};
      },
      "Takes every field as a keyword argument; a field not given has its default.");
  construct_in_new(type);
  // One property per described field, bound in the order Describe lists them.
  std::apply([&](const auto&... field) { (bind_field(type, field), ...); },
             Describe<Record>::fields);
  type.def(
      "__eq__",
      [](const View& self, py::handle other) -> py::object {
        // Against a non-record this returns NotImplemented, so Python can try the other operand's
        // __eq__ and then fall back to identity.
        if (!py::isinstance<View>(other))
          return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        // Two views are equal when the C++ records they show compare equal, whichever trees hold
        // them.
        return py::bool_(self.place.get() == other.cast<const View&>().place.get());
      },
      py::is_operator());
  type.def("__repr__", [](const View& self) { return short_repr(self.place.get()); });
  type.def(
      "debug", [](const View& self) { return debug_string(self.place.get()); },
      "The full C++ debug rendering, every byte and element included.");
  // Copies the record's current value into a new TreePlace it owns, detached from the original's
  // tree. __deepcopy__ reuses this and ignores memo.
  const auto copy = [name](const View& self) {
    return View{TreePlace<Record>::own(self.place.get(), name)};
  };
  type.def("__copy__", copy, "A copy that is a record of its own.");
  // Hands reduce_to_call the class and a dict of every field's picklable value keyed by field
  // name. These are the same keywords __new__ accepts.
  type.def("__reduce__", [](const View& self) {
    py::dict fields;
    std::apply(
        [&](const auto&... field) {
          ((fields[py::str(field.name.data(), field.name.size())] =
                picklable(self.place.member(field.member, field.name))),
           ...);
        },
        Describe<Record>::fields);
    return reduce_to_call(py::type::of<View>(), fields);
  });
  type.def(
      "__deepcopy__", [copy](const View& self, py::handle) { return copy(self); }, py::arg("memo"),
      "A copy that is a record of its own.");
}

// A record element comes back as a RecordView at that index in the list's place; a scalar element
// is converted from its value.
template <class E>
py::object element_to_python(const ListView<E>& list, std::size_t index) {
  if constexpr (DescribedRecord<E>) {
    return py::cast(RecordView<E>{list.place.element(index)});
  } else {
    return scalar_to_python(list.place.get()[index]);
  }
}

// Builds a plain Python list of the view's current elements; __eq__, __add__ and __radd__ use it.
template <class E>
py::list elements(const ListView<E>& list) {
  py::list items;
  for (std::size_t i = 0; i < list.place.get().size(); ++i)
    items.append(element_to_python(list, i));
  return items;
}

template <class E>
void bind_list(py::module_& module, const std::string& name, const std::string& element) {
  using View = ListView<E>;
  const std::string doc = fmt::format(
      "A read-only view of a list of {0} inside a record: len and indexing take constant time, "
      "and each element is a live view. Edit an element's fields in place; change the list by "
      "assigning a new one to the record's attribute (an iterable of {0}).",
      element);
  py::class_<View> type(module, name.c_str(), doc.c_str(), py::is_final());
  forbid_construction(type, name + " objects are views of a record's list and cannot be made");
  type.def("__len__", [](const View& self) { return self.place.get().size(); });
  // sequence_item gets the key, the current size and the class name, and calls back with the index
  // it selects.
  type.def("__getitem__", [name](const View& self, py::handle key) {
    return sequence_item(key, self.place.get().size(), name,
                         [&](std::size_t index) { return element_to_python(self, index); });
  });
  type.def(
      "__eq__",
      [](const View& self, py::handle other) -> py::object {
        // Two views compare their C++ vectors. A list or tuple is first converted to a list and
        // compared element by element with a snapshot, so a view of [1, 2] equals (1, 2). Any
        // other type yields NotImplemented.
        if (py::isinstance<View>(other)) {
          return py::bool_(self.place.get() == other.cast<const View&>().place.get());
        }
        if (!PyList_Check(other.ptr()) && !PyTuple_Check(other.ptr())) {
          return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        }
        return py::bool_(
            elements(self).equal(py::reinterpret_steal<py::list>(PySequence_List(other.ptr()))));
      },
      py::is_operator());
  // Concatenation always yields a new plain list, never a view. The right side may be a list or
  // another view of this type. For example, a view of [1, 2] plus [3] gives [1, 2, 3].
  type.def("__add__", [](const View& self, py::handle other) -> py::object {
    if (!PyList_Check(other.ptr()) && !py::isinstance<View>(other)) {
      return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    py::list sum = elements(self);
    for (const auto item : other) sum.append(item);
    return sum;
  });
  // Lets a list plus a view work: the result copies the left list, then appends the view's
  // elements.
  type.def("__radd__", [](const View& self, py::handle other) -> py::object {
    if (!PyList_Check(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    auto sum = py::reinterpret_steal<py::list>(PySequence_List(other.ptr()));
    for (const auto item : elements(self)) sum.append(item);
    return sum;
  });
  type.def("__repr__", [](const View& self) { return short_list_repr(self.place.get()); });
  type.def("__reduce__", [](py::handle self) { return reduce_to_list(self); });
  // The text passed here tells users how to change the list instead of editing the view.
  register_sequence(type, "change the list by assigning a new one to the record's attribute");
}

// The list class is named after its element type plus "List", for example TileProfileList for
// TileProfile.
template <DescribedRecord E>
void bind_record_list(py::module_& module) {
  const std::string element(Describe<E>::name);
  bind_list<E>(module, element + "List", element);
}

// What inspect.signature and help() show for `Type(...)`: every field a keyword with its default.
// Made once the list classes exist, since the defaults include lists.
template <DescribedRecord Record>
void def_signature() {
  using View = RecordView<Record>;
  const py::object parameter = py::module_::import("inspect").attr("Parameter");
  // A default-constructed record supplies each parameter's default. A list field becomes a list
  // view on the way, whose class must already be registered, so this runs after the list bindings.
  const View defaults{TreePlace<Record>::own(Record{}, std::string(Describe<Record>::name))};
  py::list parameters;
  std::apply(
      [&](const auto&... field) {
        (parameters.append(parameter(
             py::str(field.name.data(), field.name.size()), parameter.attr("KEYWORD_ONLY"),
             py::arg("default") = picklable(defaults.place.member(field.member, field.name)))),
         ...);
      },
      Describe<Record>::fields);
  // Setting __signature__ replaces what inspect would otherwise derive from the generic (*args,
  // **kwargs) of __new__.
  py::type::of<View>().attr("__signature__") =
      py::module_::import("inspect").attr("Signature")(parameters);
}

// Each step folds over the records in the order listed, so bind registers them in that order.
template <DescribedRecord... Records>
struct RecordTypes {
  static void bind(py::module_& module) { (bind_record<Records>(module), ...); }
  static void sign() { (def_signature<Records>(), ...); }
};

}  // namespace quv_package::python::record_classes
