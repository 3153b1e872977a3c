#include "record_tree.hpp"

namespace quv_package::python {

void RecordRoot::begin_read() {
  const std::lock_guard lock(mutex_);
  ++readers_;
}

void RecordRoot::end_read() {
  const std::lock_guard lock(mutex_);
  if (--readers_ == 0) idle_.notify_all();
}

void RecordRoot::wait_for_readers() {
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (readers_ == 0) return;
    }
    // A reader needs no GIL to finish, but a new one needs it to start: check again with the GIL
    // held after waiting.
    py::gil_scoped_release released;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return readers_ == 0; });
  }
}

void raise_gone(const std::string& path) {
  throw py::index_error(path + " no longer exists: a list on its path has become shorter");
}

}  // namespace quv_package::python
