// Emitting the library's log events. Fields are built by a callable that runs only when a
// receiver wants the level, so a disabled event costs a pointer load or two and a virtual call.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "quv_package/log.hpp"

namespace quv_package::detail {

// The receiver that takes `level` on this thread, held for the lifetime of this object so that
// `set_log_receiver` cannot return while it is in use. Null when nobody wants the level.
class ActiveLogReceiver {
 public:
  explicit ActiveLogReceiver(LogLevel level) noexcept;
  ~ActiveLogReceiver();
  ActiveLogReceiver(const ActiveLogReceiver&) = delete;
  ActiveLogReceiver& operator=(const ActiveLogReceiver&) = delete;

  explicit operator bool() const noexcept { return receiver_ != nullptr; }
  LogReceiver* operator->() const noexcept { return receiver_; }

 private:
  LogReceiver* receiver_ = nullptr;
  // The phase this emission is counted in while it may use the process receiver; none otherwise.
  static constexpr std::uint32_t not_counted = 2;
  std::uint32_t phase_ = not_counted;
};

// `make_fields` returns a std::array<LogField, N> (N may be 0).
template <class MakeFields>
void emit_event(LogLevel level, std::string_view message, MakeFields&& make_fields) {
  const ActiveLogReceiver receiver(level);
  if (!receiver) return;
  const auto fields = make_fields();
  receiver->receive(LogEvent{level, log_target, message, fields});
}

inline void emit_event(LogLevel level, std::string_view message) {
  emit_event(level, message, [] { return std::array<LogField, 0>{}; });
}

}  // namespace quv_package::detail
