// The library's log events, forwarded to an spdlog logger.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "quv_package/log.hpp"

namespace quvpkg {

// Renders an event as "quv_package: application package read tiles=3 compiler=\"quvc 1.0\"":
// target, message, then each field as name=value, texts quoted.
class SpdlogReceiver final : public quv_package::LogReceiver {
 public:
  explicit SpdlogReceiver(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

  [[nodiscard]] bool enabled(quv_package::LogLevel level, std::string_view target) const override;
  void receive(const quv_package::LogEvent& event) override;

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

// A logger that writes "[level] text" lines to stderr and passes events of `level` and above.
[[nodiscard]] std::shared_ptr<spdlog::logger> make_stderr_logger(spdlog::level::level_enum level);

// The level names a user may ask for: the library's, least severe first, then "off".
[[nodiscard]] std::vector<std::string> log_level_choices();

// The logger level of a name from log_level_choices(); nothing for any other text.
[[nodiscard]] std::optional<spdlog::level::level_enum> logger_level(std::string_view name);

}  // namespace quvpkg
