// Log level names, and the process receiver as one thread sees it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package {
namespace {

TEST(LogLevelNames, NameEachLevelOnceAndReadBack) {
  const std::vector<std::pair<LogLevel, std::string_view>> cases = {
      {LogLevel::Trace, "trace"}, {LogLevel::Debug, "debug"}, {LogLevel::Info, "info"},
      {LogLevel::Warn, "warn"},   {LogLevel::Error, "error"},
  };
  for (const auto& [level, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(log_level_name(level), name);
    EXPECT_EQ(log_level_from_name(name), level);
  }
  for (const std::string_view unknown : {"off", "", "Info", "warning", "info "}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(log_level_from_name(unknown), std::nullopt);
  }
}

// Keeps copies of the messages it receives, as a receiver must: the event's views end with
// `receive`.
class MessageRecorder final : public LogReceiver {
 public:
  bool enabled(LogLevel level, std::string_view /*target*/) const override {
    return level >= LogLevel::Info;
  }
  void receive(const LogEvent& event) override { messages.emplace_back(event.message); }

  std::vector<std::string> messages;
};

TEST(ProcessLogReceiver, ReceivesUntilRemovedAndNothingAfter) {
  std::vector<std::uint8_t> bytes;
  MessageRecorder recorder;
  set_log_receiver(&recorder);
  ASSERT_TRUE(testing_support::sample().write(bytes).has_value());
  set_log_receiver(nullptr);
  ASSERT_TRUE(Application::read(bytes).has_value());
  EXPECT_EQ(recorder.messages, (std::vector<std::string>{"writing application package",
                                                         "application package written"}));
}

}  // namespace
}  // namespace quv_package
