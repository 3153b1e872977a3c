// A log receiver for tests: installed on the calling thread for its lifetime, it keeps every event
// of the levels from `lowest` up and remembers which levels the library asked about.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quv_package/log.hpp"

namespace quv_package::testing_support {

struct CapturedField {
  std::string name;
  LogValue value;

  bool operator==(const CapturedField&) const = default;
};

struct CapturedEvent {
  LogLevel level;
  std::string target;
  std::string message;
  std::vector<CapturedField> fields;

  bool operator==(const CapturedEvent&) const = default;
};

// Readable failure messages: `info quv_package "message" {name=value, ...}`.
inline void PrintTo(const CapturedEvent& event, std::ostream* out) {
  *out << log_level_name(event.level) << ' ' << event.target << " \"" << event.message << "\" {";
  for (const CapturedField& field : event.fields) {
    *out << ' ' << field.name << '=';
    std::visit([&](const auto& value) { *out << value; }, field.value);
  }
  *out << " }";
}

class LogCapture final : public LogReceiver {
 public:
  explicit LogCapture(LogLevel lowest = LogLevel::Trace) : lowest_(lowest), installed_(*this) {}

  bool enabled(LogLevel level, std::string_view /*target*/) const override {
    asked_.push_back(level);
    return level >= lowest_;
  }

  void receive(const LogEvent& event) override {
    CapturedEvent& captured = events_.emplace_back(
        CapturedEvent{event.level, std::string(event.target), std::string(event.message), {}});
    for (const LogField& field : event.fields) {
      captured.fields.push_back({std::string(field.name), field.value});
    }
  }

  [[nodiscard]] const std::vector<CapturedEvent>& events() const { return events_; }
  [[nodiscard]] const std::vector<LogLevel>& asked() const { return asked_; }

 private:
  LogLevel lowest_;
  mutable std::vector<LogLevel> asked_;
  std::vector<CapturedEvent> events_;
  ScopedThreadLogReceiver installed_;
};

}  // namespace quv_package::testing_support
