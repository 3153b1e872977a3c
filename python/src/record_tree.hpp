// Records as Python objects that never dangle and never race.
//
// Every Python object that shows a record belongs to a tree: a top record owned by the tree's root,
// and views of the records and lists inside it (`app.tiles`, `app.tiles[3]`, `app.host_exchange`).
// A view finds its record anew on each use, by its path from the root, so it cannot point into
// freed memory: after `app.tiles = []` the old `app.tiles[3]` raises IndexError. Changing a field
// through a view changes the tree; nothing hands out a copy that looks editable.
//
// A view of a list's element shows that element or nothing: once the list (or a record holding
// it) is replaced, the views of its old elements raise IndexError, since the element at their
// position is now another one (`app.tiles = tiles[:1] + tiles[2:]` moves tile 2 to position 1).
// A view of the list itself (`app.tiles`) shows whatever list the attribute holds now.
//
// Threads: an operation that runs without the GIL (write, validate, tile_image, frames) holds a
// read of its tree's root for its whole run, and every change to a tree (made with the GIL held)
// first waits until no read is left; reads that would begin meanwhile wait for the change, so a
// thread that reads in a loop cannot hold a change off for ever. No thread can change a record
// while another reads it without the GIL, and a change costs one uncontended lock when nobody
// reads.
//
// A root may refuse changes (the records of a PackageView, which never change once open): every
// assignment through its views raises AttributeError, so an edit is refused rather than lost. A
// root may also refuse every use once its records can no longer be trusted (a view whose file
// was truncated).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace quv_package::python {

namespace py = pybind11;

class RecordRoot {
 public:
  RecordRoot() = default;
  RecordRoot(const RecordRoot&) = delete;
  RecordRoot& operator=(const RecordRoot&) = delete;
  virtual ~RecordRoot() = default;

  // Raises if the tree's records may not be used now; called with the GIL held on every use.
  virtual void check_usable() const {}
  // Raises AttributeError naming the field at `path` if the tree refuses changes.
  virtual void check_writable(const std::string& path) const { static_cast<void>(path); }

  // Called with the GIL held, so no change starts between a check for readers and a read. Waits,
  // without the GIL, while a change waits for the reads in progress.
  void begin_read();
  // Called with or without the GIL.
  void end_read();
  // Called with the GIL held before a change; returns, with the GIL held, once no read is in
  // progress. Releases the GIL while it waits, so the readers can finish.
  void wait_for_readers();

  // How many values have been replaced so far: an element view notes it when it is made.
  [[nodiscard]] std::uint64_t replacements() const noexcept { return replacements_; }
  // Notes that the value at `path` was replaced, with everything inside it. Call with the GIL
  // held, during a change.
  void note_replaced(const std::string& path);
  // Whether the list at `list_path`, or a value holding it, was replaced after `replacements`
  // was noted. Call with the GIL held or a read of the tree.
  [[nodiscard]] bool replaced_since(std::string_view list_path, std::uint64_t replacements) const;

 private:
  // When each replaced value was last replaced, by path; a replacement drops the entries of the
  // paths inside it, so the map holds no more paths than the tree has lists and records.
  std::map<std::string, std::uint64_t, std::less<>> replaced_at_;
  std::uint64_t replacements_ = 0;
  std::mutex mutex_;
  std::condition_variable idle_;     // readers_ became 0
  std::condition_variable changed_;  // changes_waiting_ became 0
  std::size_t readers_ = 0;
  std::size_t changes_waiting_ = 0;
};

template <class T>
struct OwnedRecord final : RecordRoot {
  explicit OwnedRecord(T value) : record(std::move(value)) {}
  T record;
};

// Holds a read of `root` while it lives.
class TreeRead {
 public:
  explicit TreeRead(std::shared_ptr<RecordRoot> root) : root_(std::move(root)) {
    root_->begin_read();
  }
  ~TreeRead() { root_->end_read(); }
  TreeRead(const TreeRead&) = delete;
  TreeRead& operator=(const TreeRead&) = delete;

 private:
  std::shared_ptr<RecordRoot> root_;
};

[[noreturn]] void raise_gone(const std::string& path);

// Where a record or a list lives in its tree: the root, and how to find the value now. `locate`
// returns null once the value is gone (its list became shorter). `path` names it for messages:
// "Application.tiles[3]".
template <class T>
class TreePlace {
 public:
  TreePlace(std::shared_ptr<RecordRoot> root, std::function<T*()> locate, std::string path)
      : root_(std::move(root)), locate_(std::move(locate)), path_(std::move(path)) {}

  // A new tree whose top record is `value`.
  static TreePlace own(T value, std::string path) {
    auto root = std::make_shared<OwnedRecord<T>>(std::move(value));
    T* record = &root->record;
    return TreePlace(
        std::move(root), [record] { return record; }, std::move(path));
  }

  // `value`, kept alive by `root`, which refuses changes: nothing writes through this place.
  static TreePlace read_only(std::shared_ptr<RecordRoot> root, const T& value, std::string path) {
    T* record = const_cast<T*>(&value);
    return TreePlace(
        std::move(root), [record] { return record; }, std::move(path));
  }

  // The value now; raises IndexError when it is gone. Call with the GIL held.
  [[nodiscard]] T& get() const {
    root_->check_usable();
    T* value = locate_();
    if (value == nullptr) raise_gone(path_);
    return *value;
  }

  template <class Member, class Record = T>
  requires std::is_class_v<Record>
  [[nodiscard]] TreePlace<Member> member(Member Record::*field, std::string_view name) const {
    return TreePlace<Member>(
        root_,
        [locate = locate_, field]() -> Member* {
          T* value = locate();
          return value == nullptr ? nullptr : &(value->*field);
        },
        path_ + "." + std::string(name));
  }

  // Element `index` of the list this place holds, as long as that list is not replaced.
  [[nodiscard]] auto element(std::size_t index) const {
    using Element = typename T::value_type;
    return TreePlace<Element>(
        root_,
        [locate = locate_, index, root = root_.get(), list_path = path_,
         taken = root_->replacements()]() -> Element* {
          if (root->replaced_since(list_path, taken)) return nullptr;
          T* list = locate();
          return list == nullptr || index >= list->size() ? nullptr : &(*list)[index];
        },
        path_ + "[" + std::to_string(index) + "]");
  }

  [[nodiscard]] const std::shared_ptr<RecordRoot>& root() const noexcept { return root_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  // Raises AttributeError if the tree refuses changes; call before converting a new value.
  void require_writable() const { root_->check_writable(path_); }

  // Replaces the value, once no thread reads the tree. `value` must be complete: converting it
  // may run Python code, which must not run between the wait and the change.
  void assign(T value) const {
    require_writable();
    root_->wait_for_readers();
    get() = std::move(value);
    if constexpr (!std::is_scalar_v<T>) root_->note_replaced(path_);
  }

 private:
  std::shared_ptr<RecordRoot> root_;
  std::function<T*()> locate_;
  std::string path_;
};

// The Python class of a record `T` holds a `RecordView<T>`; that of a list of `E` holds a
// `ListView<E>`.
template <class T>
struct RecordView {
  TreePlace<T> place;
};

template <class E>
struct ListView {
  TreePlace<std::vector<E>> place;
};

// Runs `operation(record)` without the GIL while holding a read of the record's tree, and returns
// its result.
template <class T, class Operation>
auto reading_without_gil(const TreePlace<T>& place, Operation&& operation) {
  const TreeRead read(place.root());
  const T& record = place.get();
  py::gil_scoped_release released;
  return operation(record);
}

}  // namespace quv_package::python
