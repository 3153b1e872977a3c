// A ProfileReportReader as the module holds it: the reader, the bytes it reads (a file it owns, or
// the source bytes given to ProfileReportReader.read), the fault guard's watch on a mapped file,
// and the one tile record every read reuses.
//
// Reads run without the GIL; a lock lets one thread at a time move the reader, which keeps the
// position and the budget of reading in order.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "buffers.hpp"
#include "errors.hpp"
#include "fault_guard.hpp"
#include "quv_package/profile_report_reader.hpp"

namespace quv_package::python {

struct OpenedReport {
  std::unique_ptr<MessageSource>
      source;  // the bytes of read(); before `reader`, which borrows them
  // Reading moves the reader and fills `tile`, under `lock`, also through a const object.
  mutable std::optional<ProfileReportReader> reader;
  // A mapped file's watch; declared after `reader`, so it stops watching before the reader unmaps
  // the file it owns.
  std::unique_ptr<GuardedMapping> guard;
  mutable std::mutex lock;
  mutable TileProfile tile;

  // Raises PackageError if the report's file was found truncated.
  void check_usable() const;

  // `visit(const TileProfile&)` for every tile from `first` to before `stop`, in order, without
  // the GIL, each holding what `fields` asks for; then raises the first failure, or PackageError
  // if the file was found truncated.
  template <class Visit>
  void each_tile(std::size_t first, std::size_t stop, Visit&& visit,
                 TileFields fields = TileFields::all) const {
    auto read = [&]() -> std::expected<void, PackageError> {
      py::gil_scoped_release released;
      const std::scoped_lock locked(lock);
      for (std::size_t index = first; index < stop; ++index) {
        if (auto one = reader->read_tile(index, tile, fields); !one) return one;
        visit(std::as_const(tile));
      }
      return {};
    }();
    check_usable();
    unwrap(std::move(read));
  }
};

}  // namespace quv_package::python
