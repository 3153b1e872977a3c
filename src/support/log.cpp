// Receivers and their replacement.
//
// Emissions that may use the process receiver are counted in one of two phases. Replacing the
// receiver switches the phase and waits until the old phase has no emission left, so it returns
// only when nobody can still be inside the receiver it replaced. Emissions that start meanwhile
// are counted in the new phase and cannot delay it, however many there are.
#include "quv_package/log.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/log_emit.hpp"

namespace quv_package {
namespace {

std::atomic<LogReceiver*> process_receiver{nullptr};
std::atomic<std::uint32_t> current_phase{0};
std::array<std::atomic<std::uint32_t>, 2> emissions_in_phase{};
// One replacement at a time, so each waits for the phase it switched away from.
std::mutex replacing;
thread_local LogReceiver* thread_receiver = nullptr;

}  // namespace

void set_log_receiver(LogReceiver* receiver) noexcept {
  const std::lock_guard lock(replacing);
  process_receiver.store(receiver);
  const std::uint32_t old_phase = current_phase.load();
  current_phase.store(old_phase ^ 1U);
  while (emissions_in_phase[old_phase].load() != 0) std::this_thread::yield();
}

ScopedThreadLogReceiver::ScopedThreadLogReceiver(LogReceiver& receiver) noexcept
    : previous_(thread_receiver) {
  thread_receiver = &receiver;
}

ScopedThreadLogReceiver::~ScopedThreadLogReceiver() {
  thread_receiver = previous_;
}

std::string_view log_level_name(LogLevel level) noexcept {
  return enumerant_name(level).value_or("info");
}

std::optional<LogLevel> log_level_from_name(std::string_view name) noexcept {
  return enumerant_from_name<LogLevel>(name);
}

namespace detail {

ActiveLogReceiver::ActiveLogReceiver(LogLevel level) noexcept {
  receiver_ = thread_receiver;
  if (receiver_ == nullptr) {
    // Without a process receiver there is nothing to protect and nothing to count.
    if (process_receiver.load(std::memory_order_relaxed) == nullptr) return;
    // Counted in a phase that is still current after counting, so a replacement that switches
    // away from it afterwards waits for this emission.
    for (;;) {
      phase_ = current_phase.load();
      emissions_in_phase[phase_].fetch_add(1);
      if (current_phase.load() == phase_) break;
      emissions_in_phase[phase_].fetch_sub(1);
    }
    receiver_ = process_receiver.load();
  }
  if (receiver_ != nullptr && !receiver_->enabled(level, log_target)) receiver_ = nullptr;
}

ActiveLogReceiver::~ActiveLogReceiver() {
  if (phase_ != not_counted) emissions_in_phase[phase_].fetch_sub(1);
}

}  // namespace detail
}  // namespace quv_package
