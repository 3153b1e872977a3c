// An output is written to a hidden temporary file beside its destination and renamed over it
// when complete. If SIGINT, SIGTERM or SIGHUP ends the tool before that, the temporary file is
// removed first; the process then ends as the signal would have ended it.
#pragma once

#include <string>

namespace quvpkg {

// Marks `path` as the temporary file to remove while the object lives. One at a time: the tool
// writes its outputs one after the other.
class PendingTemporary {
 public:
  explicit PendingTemporary(const std::string& path);
  ~PendingTemporary();
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;

  // The file became the destination (or is gone): nothing to remove any more.
  void release() noexcept;
};

// Removes the marked temporary file, if any. Safe to call from a signal handler.
void remove_pending_temporary() noexcept;

}  // namespace quvpkg
