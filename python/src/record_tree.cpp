#include "record_tree.hpp"

namespace quv_package::python {

void RecordRoot::begin_read() {
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (changes_waiting_ == 0) {
        ++readers_;
        return;
      }
    }
    // The change needs the GIL once its readers are done; check again with the GIL held.
    py::gil_scoped_release released;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return changes_waiting_ == 0; });
  }
}

void RecordRoot::end_read() {
  const std::lock_guard lock(mutex_);
  if (--readers_ == 0) idle_.notify_all();
}

void RecordRoot::wait_for_readers() {
  {
    const std::lock_guard lock(mutex_);
    if (readers_ == 0) return;
    ++changes_waiting_;  // from now on no read begins, so the reads in progress are the last
  }
  {
    // A reader needs no GIL to finish.
    py::gil_scoped_release released;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return readers_ == 0; });
  }
  // The GIL is held again: the reads that were held back begin once this thread lets the GIL go,
  // after its change.
  const std::lock_guard lock(mutex_);
  if (--changes_waiting_ == 0) changed_.notify_all();
}

void raise_gone(const std::string& path) {
  throw py::index_error(path + " no longer exists: a list on its path has become shorter");
}

}  // namespace quv_package::python
