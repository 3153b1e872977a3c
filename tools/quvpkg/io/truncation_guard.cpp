#include "truncation_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <string>

#include "pending_temporary.hpp"
#include "tool_error.hpp"

namespace quvpkg {
namespace {

struct WatchedMapping {
  const char* begin = nullptr;
  std::size_t size = 0;
  std::string line;  // the whole error line, escaped while it was safe to allocate
};

// Only written between faults: a fault is raised by the thread that reads a mapping, which is
// then never in the middle of changing this table.
std::array<WatchedMapping, 16> watched;

void write_text(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(STDERR_FILENO, text, size);
    if (count <= 0) return;
    text += count;
    size -= static_cast<std::size_t>(count);
  }
}

void on_bus_error(int signal, siginfo_t* info, void*) {
  // Only the kernel reports a fault (si_code above 0); kill, sigqueue and raise do not.
  if (info->si_code > 0) {
    const auto* address = static_cast<const char*>(info->si_addr);
    for (const auto& mapping : watched) {
      if (mapping.begin == nullptr || address < mapping.begin ||
          address >= mapping.begin + mapping.size) {
        continue;
      }
      remove_pending_temporary();
      write_text(mapping.line.data(), mapping.line.size());
      ::_exit(1);
    }
  }
  remove_pending_temporary();
  // Not ours: the default effect. A fault repeats when the handler returns; a sent signal is
  // raised again, and delivered once the handler returns.
  ::signal(signal, SIG_DFL);
  if (info->si_code <= 0) ::raise(signal);
}

void install_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  static_cast<void>(installed);
}

}  // namespace

void watch_for_truncation(const void* mapping, std::size_t size, std::string_view name) {
  install_handler();
  for (auto& slot : watched) {
    if (slot.begin != nullptr) continue;
    slot.line =
        error_line(ToolError{std::string(name), "the file was truncated while being read"}) + "\n";
    slot.size = size;
    slot.begin = static_cast<const char*>(mapping);
    return;
  }
}

void stop_watching_for_truncation(const void* mapping) {
  for (auto& slot : watched) {
    if (slot.begin == mapping) slot = WatchedMapping();
  }
}

}  // namespace quvpkg
