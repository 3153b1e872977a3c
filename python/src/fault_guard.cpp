#include "fault_guard.hpp"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "quv_package/file_buffer.hpp"

namespace quv_package::python {

namespace py = pybind11;

// One registered mapping. Slots live in blocks that are never freed, so the handler can walk them
// at any moment; it reads only atomics.
struct GuardSlot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0 while the slot is being filled or emptied
  std::atomic<std::size_t> size{0};
  std::atomic<bool> truncated{false};
};

namespace {

struct SlotBlock {
  static constexpr std::size_t slot_count = 64;
  GuardSlot slots[slot_count];
  std::atomic<SlotBlock*> next{nullptr};
};

SlotBlock first_block;

struct sigaction previous_action {};
std::mutex install_mutex;

bool replace_with_zero_pages(GuardSlot& slot, std::uintptr_t address) {
  const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
  if (begin == 0) return false;
  const std::span mapping(reinterpret_cast<const std::uint8_t*>(begin),
                          slot.size.load(std::memory_order_relaxed));
  if (!FileBuffer::zero_fill_cut_pages(mapping, reinterpret_cast<const void*>(address))) {
    return false;
  }
  slot.truncated.store(true, std::memory_order_release);
  return true;
}

void on_bus_error(int signal, siginfo_t* info, void* context);

bool same_handler(const struct sigaction& a, const struct sigaction& b) {
  const bool info = (a.sa_flags & SA_SIGINFO) != 0;
  if (info != ((b.sa_flags & SA_SIGINFO) != 0)) return false;
  return info ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

struct sigaction guard_action() {
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  return action;
}

bool ours(const struct sigaction& action) {
  return same_handler(action, guard_action());
}

// Whether `info` is a signal sent by a process (kill, raise, sigqueue) rather than a fault.
bool sent_by_hand(const siginfo_t* info) {
  return info->si_code <= 0;
}

// Runs the handler that was installed before, as it would have run without this one: installed
// while it runs, so that one which restores the handler it replaced and raises the signal again
// (Python's faulthandler does) has ended its work; then the guard is put back in front.
void run_previous(int signal, siginfo_t* info, void* context) {
  const struct sigaction previous = previous_action;
  ::sigaction(signal, &previous, nullptr);
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
  struct sigaction now {};
  if (::sigaction(signal, nullptr, &now) == 0 && !same_handler(now, previous)) {
    // It removed itself: what it restored comes next, and the default action after the guard.
    previous_action = now;
    if (ours(now)) {
      previous_action = {};
      previous_action.sa_handler = SIG_DFL;
    }
  }
  const struct sigaction guard = guard_action();
  ::sigaction(signal, &guard, nullptr);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (!sent_by_hand(info)) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (SlotBlock* block = &first_block; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
      for (auto& slot : block->slots) {
        if (replace_with_zero_pages(slot, address)) return;  // the read is retried, finds zeros
      }
    }
  }
  // Not a registered mapping: as if this handler had never been installed.
  const bool has_function =
      (previous_action.sa_flags & SA_SIGINFO) != 0
          ? previous_action.sa_sigaction != nullptr
          : previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN;
  if (has_function) {
    run_previous(signal, info, context);
  } else if (previous_action.sa_handler == SIG_DFL) {
    // The default action ends the process: a fault repeats when this returns, a signal sent by
    // hand is sent again, and either then meets the default action.
    ::signal(signal, SIG_DFL);
    if (sent_by_hand(info)) ::raise(signal);
  }
}

void install_if_replaced() {
  const std::lock_guard lock(install_mutex);
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0 || ours(current)) return;
  previous_action = current;
  const struct sigaction guard = guard_action();
  ::sigaction(SIGBUS, &guard, nullptr);
}

// Makes `owner.name`, a function that may install a SIGBUS handler, put the guard back in front
// of whatever it installed.
void reguard_after(const char* owner, const char* name) {
  py::dict scope;
  scope["functools"] = py::module_::import("functools");
  scope["original"] = py::module_::import(owner).attr(name);
  scope["reguard"] = py::cpp_function([] { install_if_replaced(); });
  py::exec(R"(
@functools.wraps(original)
def guarded(*args, **kwargs):
    result = original(*args, **kwargs)
    reguard()
    return result
)",
           scope);
  py::module_::import(owner).attr(name) = scope["guarded"];
}

GuardSlot& free_slot() {
  for (SlotBlock* block = &first_block;;) {
    for (auto& slot : block->slots) {
      bool expected = false;
      if (slot.taken.compare_exchange_strong(expected, true)) return slot;
    }
    SlotBlock* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      auto* added = new SlotBlock();  // never freed: the handler may be walking the blocks
      if (block->next.compare_exchange_strong(next, added)) {
        next = added;
      } else {
        delete added;
      }
    }
    block = next;
  }
}

}  // namespace

void install_fault_guard() {
  install_if_replaced();
  // A handler installed from Python later goes behind the guard, so views opened before keep
  // their protection.
  reguard_after("signal", "signal");
  for (const char* name : {"enable", "register", "disable", "unregister"}) {
    reguard_after("faulthandler", name);
  }
}

GuardedMapping::GuardedMapping(const void* begin, std::size_t size) {
  if (begin == nullptr || size == 0) return;
  install_if_replaced();
  slot_ = &free_slot();
  slot_->truncated.store(false);
  slot_->size.store(size);
  slot_->begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
}

GuardedMapping::~GuardedMapping() {
  if (slot_ == nullptr) return;
  slot_->begin.store(0, std::memory_order_release);
  slot_->taken.store(false);
}

bool GuardedMapping::truncated() const noexcept {
  return slot_ != nullptr && slot_->truncated.load(std::memory_order_acquire);
}

}  // namespace quv_package::python
