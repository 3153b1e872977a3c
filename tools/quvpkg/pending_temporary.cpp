#include "pending_temporary.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>

namespace quvpkg {
namespace {

constexpr std::array ending_signals{SIGINT, SIGTERM, SIGHUP};

std::array<char, PATH_MAX + 1> pending_path{};
volatile std::sig_atomic_t pending = 0;

void on_ending_signal(int signal) {
  remove_pending_temporary();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// A signal that the tool was started to ignore (nohup, a background job) stays ignored.
void install_handlers() {
  static const bool installed = [] {
    for (const int signal : ending_signals) {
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

}  // namespace quvpkg
