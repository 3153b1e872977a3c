#include "saving.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "errors.hpp"

namespace quv_package::python {
namespace {

// How much is written between two looks at Python's signals: a few milliseconds of writing.
constexpr std::size_t signal_check_bytes = std::size_t{16} << 20;

// Runs the handlers of the Python signals that arrived meanwhile (the interpreter runs them on its
// main thread only); true when one raised, whose exception stays set for `unwrap_save`.
bool raised_by_a_signal_handler() {
  const py::gil_scoped_acquire held;
  return PyErr_CheckSignals() != 0;
}

}  // namespace

std::expected<void, PackageError> save_atomically(const std::filesystem::path& path,
                                                  const quvpkg::OutputProducer& produce,
                                                  PythonSignals signals) {
  if (signals == PythonSignals::handled_after) {
    return quvpkg::save_file(path, {.produce = produce});
  }
  std::size_t unchecked = 0;
  bool interrupted = false;
  const auto checked = [&](const quvpkg::TextSink& sink) {
    const bool complete = produce([&](std::string_view bytes) {
      while (!bytes.empty() && !interrupted) {
        if (unchecked >= signal_check_bytes) {
          interrupted = raised_by_a_signal_handler();
          unchecked = 0;
          continue;
        }
        const std::string_view piece = bytes.substr(0, signal_check_bytes - unchecked);
        if (!sink(piece)) return false;
        unchecked += piece.size();
        bytes.remove_prefix(piece.size());
      }
      return !interrupted;
    });
    return complete && !interrupted;
  };
  return quvpkg::save_file(
      path, {.produce = checked, .before_replacing = [] { return !raised_by_a_signal_handler(); }});
}

void unwrap_save(std::expected<void, PackageError>&& result, py::handle file) {
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  unwrap_file(std::move(result), file);
}

}  // namespace quv_package::python
