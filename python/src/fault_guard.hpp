// Mapped files that another process truncates, read without ending the interpreter.
//
// Reading a page of a mapping past its file's new end raises SIGBUS, which by default ends the
// process. While a mapping is registered here, the signal handler instead replaces the mapping
// from the faulting page to its end with zero pages, marks the mapping, and lets the read go on.
// Every call that reads a registered mapping checks the mark afterwards and raises PackageError
// (kind Io, "the file was truncated while being read") instead of answering from the zeros; the
// call that saw the fault and every later one. NumPy arrays over the mapping read zeros where the
// file was cut, as any array over a mapped file shows what another process does to the file.
//
// A fault at any other address, and a SIGBUS sent by hand (kill, raise), go to the handler that
// was installed before (Python's faulthandler, for one), or are ignored or end the process as they
// would have. The handler is installed when the module loads, again whenever a mapping is
// registered and another handler has replaced it, and again after every call of Python's
// signal.signal and faulthandler functions: a handler installed after a view was opened goes
// behind the guard, so the view keeps its protection. Any mapping can be registered: the module's
// own file mappings, or a library's.
#pragma once

#include <cstddef>

namespace quv_package::python {

struct GuardSlot;

class GuardedMapping {
 public:
  // Registers [begin, begin + size); an empty range registers nothing.
  GuardedMapping(const void* begin, std::size_t size);
  ~GuardedMapping();
  GuardedMapping(const GuardedMapping&) = delete;
  GuardedMapping& operator=(const GuardedMapping&) = delete;

  // Whether a read of the mapping found its file truncated; stays true.
  [[nodiscard]] bool truncated() const noexcept;

 private:
  GuardSlot* slot_ = nullptr;
};

// Installs the handler and wraps Python's functions that install others; called once when the
// module loads.
void install_fault_guard();

}  // namespace quv_package::python
