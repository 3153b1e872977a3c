/*
 * Routes the library's log events to a receiver. A receiver installed for the current thread by
 * ScopedThreadLogReceiver takes precedence over the process-wide one set by set_log_receiver, and
 * active_log_receiver chooses between them for each event. Scoped receivers nest: each one
 * restores the receiver it replaced when it is destroyed, so on any thread they must be destroyed
 * in the reverse order of construction.
 */
#include "quv_package/log.hpp"

#include <atomic>

#include "log_emit.hpp"

namespace quv_package {
namespace {

// The release store in set_log_receiver pairs with the acquire load in active_log_receiver, so
// whatever a receiver wrote before it was installed is visible to any thread that loads it.
std::atomic<LogReceiver*> process_receiver{nullptr};
thread_local LogReceiver* thread_receiver = nullptr;

}  // namespace

void set_log_receiver(LogReceiver* receiver) noexcept {
  process_receiver.store(receiver, std::memory_order_release);
}

ScopedThreadLogReceiver::ScopedThreadLogReceiver(LogReceiver& receiver) noexcept
    : previous_(thread_receiver) {
  thread_receiver = &receiver;
}

ScopedThreadLogReceiver::~ScopedThreadLogReceiver() {
  thread_receiver = previous_;
}

std::string_view log_level_name(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Trace:
      return "trace";
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer, which is
  // then named as info.
  return "info";
}

namespace detail {

LogReceiver* active_log_receiver(LogLevel level) noexcept {
  LogReceiver* receiver = thread_receiver;
  if (receiver == nullptr) receiver = process_receiver.load(std::memory_order_acquire);
  if (receiver == nullptr || !receiver->enabled(level, log_target)) return nullptr;
  return receiver;
}

}  // namespace detail
}  // namespace quv_package
