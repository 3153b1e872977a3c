// The library's structured log events (target "quv_package"), sent to a receiver the application
// installs for the process or a test for its thread; fields are computed only when wanted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quv_package/describe.hpp"

namespace quv_package {

inline constexpr std::string_view log_target = "quv_package";

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

using LogValue = std::variant<std::uint64_t, std::string>;

struct LogField {
  std::string_view name;
  LogValue value;
};

// An event as a receiver sees it. Everything it refers to (target, message, field names, texts and
// the field list itself) is valid only during the `receive` call that hands it over: a receiver
// that keeps anything copies it.
struct LogEvent {
  LogLevel level;
  std::string_view target;
  std::string_view message;
  std::span<const LogField> fields;  // in the order the event declares them
};

class LogReceiver {
 public:
  virtual ~LogReceiver() = default;
  // Whether events of `level` for `target` are wanted; asked before any field is computed.
  [[nodiscard]] virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  // Called on the emitting thread, possibly on several threads at once: a receiver shared between
  // threads synchronises itself. `event` and what it refers to are valid only during the call.
  virtual void receive(const LogEvent& event) = 0;
};

// Installs `receiver` for the whole process; nullptr removes the current one. Returns only when no
// thread is inside `enabled` or `receive` of the receiver it replaced, so after
// `set_log_receiver(nullptr)` returns, the old receiver may be destroyed even while other threads
// keep using the library. Events emitted during the call reach the old receiver or the new one,
// never half of each. Waits for events in flight, never for ones that start meanwhile; it must not
// be called from inside `enabled` or `receive`, where it would wait for itself.
void set_log_receiver(LogReceiver* receiver) noexcept;

// Installs a receiver for the calling thread for the lifetime of this object.
class ScopedThreadLogReceiver {
 public:
  explicit ScopedThreadLogReceiver(LogReceiver& receiver) noexcept;
  ~ScopedThreadLogReceiver();
  ScopedThreadLogReceiver(const ScopedThreadLogReceiver&) = delete;
  ScopedThreadLogReceiver& operator=(const ScopedThreadLogReceiver&) = delete;

 private:
  LogReceiver* previous_;
};

// The levels by the names log output shows, from the most detailed to the most severe.
template <>
struct Describe<LogLevel> {
  static constexpr std::string_view name = "LogLevel";
  static constexpr std::array enumerants{
      Enumerant<LogLevel>{LogLevel::Trace, "trace"}, Enumerant<LogLevel>{LogLevel::Debug, "debug"},
      Enumerant<LogLevel>{LogLevel::Info, "info"},   Enumerant<LogLevel>{LogLevel::Warn, "warn"},
      Enumerant<LogLevel>{LogLevel::Error, "error"},
  };
};

// The name of a level as log output shows it: "trace", "debug", "info", "warn" or "error".
[[nodiscard]] std::string_view log_level_name(LogLevel level) noexcept;

// The level `log_level_name` calls `name`; nothing for any other text.
[[nodiscard]] std::optional<LogLevel> log_level_from_name(std::string_view name) noexcept;

}  // namespace quv_package
