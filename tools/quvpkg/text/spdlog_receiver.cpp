/*
 * Connects the library's logging to spdlog. SpdlogReceiver maps each library level to an spdlog
 * level, lets the logger decide whether an event is wanted, and flattens each event into one text
 * line. The free functions build a stderr logger and turn user-chosen level names, including the
 * tool's own "off", into logger levels.
 */
#include "spdlog_receiver.hpp"

#include <utility>
#include <variant>

#include <spdlog/sinks/stdout_sinks.h>

#include "quv_package/debug.hpp"

namespace quvpkg {
namespace {

// The tool's own level, which the library does not have.
constexpr std::string_view logging_off = "off";

spdlog::level::level_enum to_spdlog(quv_package::LogLevel level) {
  switch (level) {
    case quv_package::LogLevel::Trace:
      return spdlog::level::trace;
    case quv_package::LogLevel::Debug:
      return spdlog::level::debug;
    case quv_package::LogLevel::Info:
      return spdlog::level::info;
    case quv_package::LogLevel::Warn:
      return spdlog::level::warn;
    case quv_package::LogLevel::Error:
      return spdlog::level::err;
  }
  // Reached only for a value outside the listed enumerators, which is then logged as an error.
  return spdlog::level::err;
}

}  // namespace

bool SpdlogReceiver::enabled(quv_package::LogLevel level, std::string_view) const {
  // The target is ignored; only the logger's level decides.
  return logger_->should_log(to_spdlog(level));
}

void SpdlogReceiver::receive(const quv_package::LogEvent& event) {
  std::string line(event.target);
  line += ": ";
  line += event.message;
  for (const auto& field : event.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    if (const auto* number = std::get_if<std::uint64_t>(&field.value)) {
      line += std::to_string(*number);
    } else {
      // A field holds either a number or a text. Texts are appended in their quoted debug form, so
      // control bytes in them are escaped.
      quv_package::append_debug_text(line, std::get<std::string>(field.value));
    }
  }
  logger_->log(to_spdlog(event.level), line);
}

std::shared_ptr<spdlog::logger> make_stderr_logger(spdlog::level::level_enum level) {
  auto logger =
      std::make_shared<spdlog::logger>("quvpkg", std::make_shared<spdlog::sinks::stderr_sink_st>());
  logger->set_pattern("[%l] %v");
  logger->set_level(level);
  return logger;
}

std::vector<std::string> log_level_choices() {
  std::vector<std::string> names;
  for (const auto& level : quv_package::Describe<quv_package::LogLevel>::enumerants) {
    names.emplace_back(level.name);
  }
  names.emplace_back(logging_off);
  return names;
}

std::optional<spdlog::level::level_enum> logger_level(std::string_view name) {
  // "off" is checked first because the library's level names do not include it.
  if (name == logging_off) return spdlog::level::off;
  return quv_package::log_level_from_name(name).transform(to_spdlog);
}

}  // namespace quvpkg
