// An output is written to a hidden temporary file beside its destination and renamed over it
// when complete. If a signal whose default effect ends the tool arrives before that (HUP, INT,
// QUIT, TERM, PIPE, ALRM, USR1, USR2, XFSZ, XCPU, VTALRM, PROF, IO, PWR, STKFLT and the real-time
// signals), the temporary file is removed first; the process then ends as the signal would have
// ended it. A signal the tool was started to ignore (nohup, a background job) stays ignored, and a
// signal that already has a handler keeps it: a process that embeds these files (Python) handles
// its own, and only the signals it leaves at their default effect get this one.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

namespace quvpkg {

// Marks a temporary file to remove while the object lives. Several threads may each have one at
// once; beyond a few dozen, a new one waits for another to end.
class PendingTemporary {
 public:
  // Nothing marked yet: `mark` names the file, before it is created, so that it is never there
  // unmarked.
  PendingTemporary();
  explicit PendingTemporary(const std::string& path);
  ~PendingTemporary();
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;

  void mark(const std::string& path) noexcept;
  // The name is not ours after all (another file had it): nothing to remove, until marked again.
  void unmark() noexcept;

  // The file became the destination (or is gone): nothing to remove any more.
  void release() noexcept;

 private:
  std::size_t slot_;
};

// Removes the marked temporary files, if any. Safe to call from a signal handler.
void remove_pending_temporary() noexcept;

// Holds the signals above while the object lives: one that arrives meanwhile takes effect when the
// hold ends. For a file changed in place, which must end either old or new.
class HeldSignals {
 public:
  HeldSignals() noexcept;
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace quvpkg
