#include "pending_temporary.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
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

std::array<char, PATH_MAX + 1> pending_path{};
volatile std::sig_atomic_t pending = 0;

void on_ending_signal(int signal) {
  remove_pending_temporary();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install_handlers() {
  static const bool installed = [] {
    for (const int signal : ending_signals()) {
      struct sigaction previous {};
      if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = on_ending_signal;
      ::sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace

PendingTemporary::PendingTemporary(const std::string& path) {
  install_handlers();
  // mkstemp made the name, so it fits the system's limit on paths.
  const std::size_t size = std::min(path.size(), pending_path.size() - 1);
  std::copy_n(path.data(), size, pending_path.data());
  pending_path[size] = '\0';
  pending = 1;
}

PendingTemporary::~PendingTemporary() {
  release();
}

void PendingTemporary::release() noexcept {
  pending = 0;
}

void remove_pending_temporary() noexcept {
  if (pending != 0) ::unlink(pending_path.data());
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
