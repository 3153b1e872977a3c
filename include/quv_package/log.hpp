// Structured log events of the library.
//
// The library emits events with the target "quv_package" and installs no receiver. An
// application installs one receiver for the whole process; a test may install one for its own
// thread only, which takes precedence there and leaves other threads alone. Field values of an
// event are computed only when its receiver enables the event's level.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quv_package {

inline constexpr std::string_view log_target = "quv_package";

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

using LogValue = std::variant<std::uint64_t, std::string>;

struct LogField {
  std::string_view name;
  LogValue value;
};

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
  // Called on the emitting thread; a receiver shared between threads synchronises itself.
  virtual void receive(const LogEvent& event) = 0;
};

// Installs `receiver` for the whole process (nullptr removes it). The receiver must outlive its
// installation.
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

// The name of a level as log output shows it ("trace", "info", ...).
[[nodiscard]] std::string_view log_level_name(LogLevel level) noexcept;

}  // namespace quv_package
