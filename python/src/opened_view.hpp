// A PackageView as the module holds it: the view, the bytes it reads (a file it owns, or the
// source bytes given to PackageView.read), and the fault guard's watch on a mapped file.
//
// It is also the root of the record trees that show the view's lists (`view.outputs[0]`): those
// views keep it alive, refuse every change with AttributeError (a view never changes once open;
// to_application() gives records that can be edited), and, like every call on a view of a file,
// raise PackageError (kind Io) once the file was found truncated.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "buffers.hpp"
#include "errors.hpp"
#include "fault_guard.hpp"
#include "quv_package/package_view.hpp"
#include "record_tree.hpp"

namespace quv_package::python {

struct OpenedView final : RecordRoot, std::enable_shared_from_this<OpenedView> {
  std::unique_ptr<MessageSource> source;  // the bytes of PackageView.read; before `view`, which
                                          // borrows them
  std::optional<PackageView> view;
  // A mapped file's watch; declared after `view`, so it stops watching before the view unmaps
  // the file it owns.
  std::unique_ptr<GuardedMapping> guard;
  // Set by close(): every later use raises ValueError.
  bool closed = false;

  // Raises ValueError once closed, PackageError if the view's file was found truncated.
  void check_usable() const override;
  void check_writable(const std::string& path) const override;
  // Refuses every later use and releases the file or bytes, now or when the last NumPy array or
  // view taken from it goes.
  void close();

  // The view, after `check_usable`.
  [[nodiscard]] const PackageView& checked() const {
    check_usable();
    return *view;
  }

  // A place in the tree of this view for `value`, one of its records, named `path`.
  template <class T>
  [[nodiscard]] TreePlace<T> place(const T& value, std::string path) const {
    return TreePlace<T>::read_only(std::const_pointer_cast<OpenedView>(shared_from_this()), value,
                                   std::move(path));
  }

  // A Python object that keeps this view alive, to own NumPy arrays over its source.
  [[nodiscard]] py::object keeper() const;
};

// How the loader queries reach a view (see loader_queries.hpp): without the GIL, since a view never
// changes, and checked for truncation afterwards.
struct ViewAccess {
  template <class Operation>
  auto read(const OpenedView& self, const Operation& operation) const {
    // Held while the GIL is let go, so that a close() meanwhile leaves the view to this read.
    const auto kept = self.shared_from_this();
    const auto& view = self.checked();
    auto result = [&] {
      py::gil_scoped_release released;
      return operation(view);
    }();
    self.check_usable();
    return unwrap(std::move(result));
  }
  [[nodiscard]] TreePlace<std::vector<Binding>> outputs(const OpenedView& self) const {
    return self.place(self.view->outputs(), "PackageView.outputs");
  }
};

}  // namespace quv_package::python
