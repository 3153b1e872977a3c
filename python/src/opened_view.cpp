#include "opened_view.hpp"

#include "guarded_file.hpp"

namespace quv_package::python {

void OpenedView::check_usable() const {
  if (closed) throw py::value_error("the PackageView is closed");
  if (guard) raise_if_truncated(*guard);
}

void OpenedView::close() {
  closed = true;
  // Anything still reading the source (a NumPy array, a view of a record, a query running in
  // another thread) holds this object too; the source is then released when the last one goes.
  if (weak_from_this().use_count() > 1) return;
  guard.reset();
  view.reset();
  source.reset();
}

void OpenedView::check_writable(const std::string& path) const {
  throw py::attribute_error(path +
                            " cannot be changed: a PackageView is read-only; "
                            "to_application() gives a copy that can be edited");
}

py::object OpenedView::keeper() const {
  auto* kept = new std::shared_ptr<const OpenedView>(shared_from_this());
  return py::capsule(
      kept, [](void* pointer) { delete static_cast<std::shared_ptr<const OpenedView>*>(pointer); });
}

}  // namespace quv_package::python
