#include "truncation_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "pending_temporary.hpp"

namespace quvpkg {
namespace {

struct WatchedMapping {
  const char* begin = nullptr;
  std::size_t size = 0;
  std::string name;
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
  const auto* address = static_cast<const char*>(info->si_addr);
  for (const auto& mapping : watched) {
    if (mapping.begin == nullptr || address < mapping.begin ||
        address >= mapping.begin + mapping.size) {
      continue;
    }
    remove_pending_temporary();
    constexpr std::string_view start = "quvpkg: error: '";
    constexpr std::string_view end = "': the file was truncated while being read\n";
    write_text(start.data(), start.size());
    write_text(mapping.name.data(), mapping.name.size());
    write_text(end.data(), end.size());
    ::_exit(1);
  }
  // Not ours: returning with the default action repeats the fault and ends the process with it.
  ::signal(signal, SIG_DFL);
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

void watch_for_truncation(const void* mapping, std::size_t size, const std::string& name) {
  install_handler();
  for (auto& slot : watched) {
    if (slot.begin != nullptr) continue;
    slot.name = name;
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
