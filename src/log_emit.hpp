// Emitting the library's log events. Fields are built by a callable that runs only when a
// receiver wants the level, so a disabled event costs one pointer load and a virtual call.
#pragma once

#include <array>
#include <string_view>

#include "quv_package/log.hpp"

namespace quv_package::detail {

// The receiver that takes `level` on this thread, or null when nobody wants it.
LogReceiver* active_log_receiver(LogLevel level) noexcept;

// `make_fields` returns a std::array<LogField, N> (N may be 0).
template <class MakeFields>
void emit_event(LogLevel level, std::string_view message, MakeFields&& make_fields) {
  LogReceiver* receiver = active_log_receiver(level);
  if (receiver == nullptr) return;
  const auto fields = make_fields();
  receiver->receive(LogEvent{level, log_target, message, fields});
}

inline void emit_event(LogLevel level, std::string_view message) {
  emit_event(level, message, [] { return std::array<LogField, 0>{}; });
}

}  // namespace quv_package::detail
