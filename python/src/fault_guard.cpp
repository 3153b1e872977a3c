#include "fault_guard.hpp"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "quv_package/file_buffer.hpp"

namespace quv_package::python {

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

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (SlotBlock* block = &first_block; block != nullptr;
       block = block->next.load(std::memory_order_acquire)) {
    for (auto& slot : block->slots) {
      if (replace_with_zero_pages(slot, address)) return;  // the read is retried and finds zeros
    }
  }
  // Not a registered mapping: as if this handler had never been installed.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
  } else {
    // Returning repeats the fault, which the default action then turns into the usual end.
    ::signal(signal, SIG_DFL);
  }
}

void install_if_replaced() {
  const std::lock_guard lock(install_mutex);
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return;
  const bool ours = (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_bus_error;
  if (ours) return;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  previous_action = current;
  ::sigaction(SIGBUS, &action, nullptr);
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
