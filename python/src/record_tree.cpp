#include "record_tree.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace quv_package::python {
namespace {

// The trees this thread reads, once per read it holds.
thread_local std::vector<const RecordRoot*> reads_of_this_thread;

bool read_by_this_thread(const RecordRoot* root) {
  return std::ranges::find(reads_of_this_thread, root) != reads_of_this_thread.end();
}

}  // namespace

void RecordRoot::begin_read() {
  if (read_by_this_thread(this)) {
    // A Python signal handler run during this thread's own read: waiting for a change that waits
    // for that read would never end.
    const std::lock_guard lock(mutex_);
    ++readers_;
    reads_of_this_thread.push_back(this);
    return;
  }
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (changes_waiting_ == 0) {
        ++readers_;
        reads_of_this_thread.push_back(this);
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
  reads_of_this_thread.erase(std::ranges::find(reads_of_this_thread, this));
  const std::lock_guard lock(mutex_);
  if (--readers_ == 0) idle_.notify_all();
}

void RecordRoot::wait_for_readers() {
  if (read_by_this_thread(this)) {
    // Only a signal handler run during a save can get here; the change would wait for ever.
    PyErr_SetString(PyExc_RuntimeError, "the package cannot change while it is being saved");
    throw py::error_already_set();
  }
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

namespace {

bool inside(std::string_view path, std::string_view outer) {
  return path.size() > outer.size() && path.starts_with(outer) &&
         (path[outer.size()] == '.' || path[outer.size()] == '[');
}

}  // namespace

void RecordRoot::note_replaced(const std::string& path) {
  for (auto it = replaced_at_.upper_bound(path);
       it != replaced_at_.end() && it->first.starts_with(path);) {
    it = inside(it->first, path) ? replaced_at_.erase(it) : std::next(it);
  }
  replaced_at_[path] = ++replacements_;
}

bool RecordRoot::replaced_since(std::string_view list_path, std::uint64_t replacements) const {
  if (replaced_at_.empty()) return false;
  // The list itself, then every record and list that holds it.
  for (std::size_t end = list_path.size(); end > 0;) {
    const auto found = replaced_at_.find(list_path.substr(0, end));
    if (found != replaced_at_.end() && found->second > replacements) return true;
    end = list_path.find_last_of(".[", end - 1);
    if (end == std::string_view::npos) break;
  }
  return false;
}

void raise_gone(const std::string& path) {
  throw py::index_error(path +
                        " no longer exists: a list on its path was replaced or has become "
                        "shorter since this view was taken");
}

}  // namespace quv_package::python
