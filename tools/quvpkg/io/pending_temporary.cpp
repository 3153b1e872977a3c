#include "pending_temporary.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

namespace quvpkg {
namespace {

// Every signal that can be caught and whose default effect ends the process, apart from the
// faults (SIGBUS is the truncation guard's) and SIGABRT, SIGSYS and SIGTRAP, which report the
// tool's own failure.
const std::vector<int>& ending_signals() {
  static const std::vector<int> signals = [] {
    std::vector<int> all{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,  SIGUSR2,
                         SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) all.push_back(signal);
    return all;
  }();
  return signals;
}

// One marked file. `version` is odd while `path` names a file to remove; the handler reads the path
// between two equal odd readings, so it never removes a name that is being rewritten by a thread
// that released the slot and took it again meanwhile.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uint32_t> version{0};
  std::array<char, PATH_MAX + 1> path{};
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::array<Slot, 64> slots;

void on_ending_signal(int signal) {
  remove_pending_temporary();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Installed for every new mark rather than once, since an embedding process may have set a signal
// back to its default since then.
void install_handlers() {
  for (const int signal : ending_signals()) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

std::size_t take_slot() {
  for (;;) {
    for (std::size_t index = 0; index < slots.size(); ++index) {
      bool expected = false;
      if (slots[index].taken.compare_exchange_strong(expected, true)) return index;
    }
    std::this_thread::yield();
  }
}

}  // namespace

PendingTemporary::PendingTemporary() : slot_(take_slot()) {
  install_handlers();
}

PendingTemporary::PendingTemporary(const std::string& path) : PendingTemporary() {
  mark(path);
}

PendingTemporary::~PendingTemporary() {
  release();
}

void PendingTemporary::mark(const std::string& path) noexcept {
  unmark();  // the handler reads a path only while it is marked
  Slot& slot = slots[slot_];
  // The names made for temporary files fit the system's limit on paths.
  const std::size_t size = std::min(path.size(), slot.path.size() - 1);
  std::copy_n(path.data(), size, slot.path.data());
  slot.path[size] = '\0';
  slot.version.fetch_add(1);  // odd: marked
}

void PendingTemporary::unmark() noexcept {
  if (slot_ != slots.size() && slots[slot_].version.load() % 2 == 1) {
    slots[slot_].version.fetch_add(1);  // even: nothing to remove
  }
}

void PendingTemporary::release() noexcept {
  if (slot_ == slots.size()) return;
  unmark();
  slots[slot_].taken.store(false);
  slot_ = slots.size();
}

void remove_pending_temporary() noexcept {
  for (Slot& slot : slots) {
    const std::uint32_t before = slot.version.load();
    if (before % 2 == 0) continue;
    std::array<char, PATH_MAX + 1> path;
    std::copy(slot.path.begin(), slot.path.end(), path.begin());
    // Changed meanwhile: the file was released, renamed into place or removed by its owner.
    if (slot.version.load() == before) ::unlink(path.data());
  }
}

HeldSignals::HeldSignals() noexcept {
  sigset_t held;
  ::sigemptyset(&held);
  for (const int signal : ending_signals()) ::sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldSignals::~HeldSignals() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quvpkg
