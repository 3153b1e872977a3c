// Several threads read, write, validate, measure, rebuild tile images and assemble profile reports
// at the same time, while one thread keeps switching the process-wide log receiver and some
// threads log to receivers of their own. Every result must equal the one computed alone, and every
// event must reach exactly one receiver. Run under ThreadSanitizer (the tsan preset) to find data
// races.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "full_report.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package {
namespace {

constexpr std::array<std::string_view, 5> event_messages{
    "writing application package", "application package written", "reading application package",
    "application package read", "reconstructing tile image"};

// Counts the library's events by message; safe to share between threads.
class CountingReceiver final : public LogReceiver {
 public:
  bool enabled(LogLevel /*level*/, std::string_view /*target*/) const override { return true; }

  void receive(const LogEvent& event) override {
    for (std::size_t message = 0; message < event_messages.size(); ++message) {
      if (event.target == log_target && event.message == event_messages[message]) {
        counts_[message].fetch_add(1, std::memory_order_relaxed);
        return;
      }
    }
    unexpected_.fetch_add(1, std::memory_order_relaxed);
  }

  [[nodiscard]] std::array<std::size_t, event_messages.size()> counts() const {
    std::array<std::size_t, event_messages.size()> values{};
    for (std::size_t message = 0; message < values.size(); ++message) {
      values[message] = counts_[message].load(std::memory_order_relaxed);
    }
    return values;
  }
  [[nodiscard]] std::size_t unexpected() const { return unexpected_.load(); }

 private:
  std::array<std::atomic<std::size_t>, event_messages.size()> counts_{};
  std::atomic<std::size_t> unexpected_{0};
};

// A package with a profile plan of four steps on tile 0 and its counters in "profile.cycles".
Application profiled_package(const ProfileReport& samples_of) {
  Application application = testing_support::sample();
  TileProfilePlan plan{.physical_tile = 0, .steps = {}};
  for (const auto& sample : samples_of.tiles.at(0).samples) plan.steps.push_back(sample.step);
  const auto counters_bytes = 4 * (plan.steps.size() + 1);
  application.outputs.push_back(Binding{
      .name = "profile.cycles",
      .dtype = "u32",
      .shape = {static_cast<std::uint32_t>(plan.steps.size() + 1)},
      .slices = {{.tile = 0, .tile_address = 0x4d000, .file_offset = 0, .size = counters_bytes}}});
  application.profile_tiles.push_back(std::move(plan));
  return application;
}

// Counters 0xFFFFFFF0, 0xFFFFFFF8, 0, 8, ...: the second step wraps past 2^32.
std::vector<std::uint8_t> cycle_counters(std::size_t count) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t counter = 0; counter < count; ++counter) {
    const auto value = static_cast<std::uint32_t>(0xFFFFFFF0U + 8 * counter);
    for (unsigned byte = 0; byte < 4; ++byte) {
      bytes.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
    }
  }
  return bytes;
}

ProfileReport expected_report(const Application& profiled, std::uint64_t clock_hz) {
  ProfileReport report{.clock_hz = clock_hz, .tiles = {{.physical_tile = 0, .samples = {}}}};
  const auto& steps = profiled.profile_tiles.at(0).steps;
  for (std::size_t step = 0; step < steps.size(); ++step) {
    report.tiles[0].samples.push_back(
        CycleSample{.step = steps[step],
                    .start_cycle = static_cast<std::uint32_t>(0xFFFFFFF0U + 8 * step),
                    .end_cycle = static_cast<std::uint32_t>(0xFFFFFFF0U + 8 * (step + 1))});
  }
  return report;
}

// Everything the workers share, computed once before they start; they only read it.
struct Expected {
  Application package = testing_support::full_package();
  std::vector<std::uint8_t> package_bytes;
  PackageSizes package_sizes;
  std::vector<std::vector<std::uint8_t>> tile_images;
  Application profiled = profiled_package(testing_support::full_report());
  std::vector<std::uint8_t> counters =
      cycle_counters(profiled.profile_tiles.at(0).steps.size() + 1);
  ProfileReport report = expected_report(profiled, 1'500'000'000);
  std::vector<std::uint8_t> report_bytes;
};

class Worker {
 public:
  explicit Worker(const Expected& expected) : expected_(expected) {}

  // One round of every operation; records the first mismatch.
  void run_once() {
    std::vector<std::uint8_t> bytes;
    check(expected_.package.write(bytes).has_value() && bytes == expected_.package_bytes, "write");
    const auto read = Application::read(expected_.package_bytes);
    check(read.has_value() && *read == expected_.package, "read");
    check(expected_.package.validate().has_value(), "validate");
    const auto sizes = measure_package(expected_.package_bytes);
    check(sizes.has_value() && *sizes == expected_.package_sizes, "measure_package");
    for (std::size_t tile = 0; tile < expected_.package.tiles.size(); ++tile) {
      const auto image = expected_.package.tile_image(expected_.package.tiles[tile].physical_tile);
      check(image.has_value() && *image == expected_.tile_images[tile], "tile_image");
    }
    const auto report = expected_.profiled.profile_report(expected_.counters, 1'500'000'000);
    check(report.has_value() && *report == expected_.report, "profile_report");
    std::vector<std::uint8_t> report_bytes;
    check(
        expected_.report.write(report_bytes).has_value() && report_bytes == expected_.report_bytes,
        "ProfileReport::write");
    const auto report_read = ProfileReport::read(expected_.report_bytes);
    check(report_read.has_value() && *report_read == expected_.report, "ProfileReport::read");
  }

  [[nodiscard]] const std::string& first_failure() const { return first_failure_; }

 private:
  void check(bool holds, std::string_view operation) {
    if (!holds && first_failure_.empty()) first_failure_ = operation;
  }

  const Expected& expected_;
  std::string first_failure_;
};

TEST(ThreadStress, ConcurrentOperationsGiveTheSameResultsAndLogToTheRightReceiver) {
  Expected expected;
  ASSERT_TRUE(expected.package.write(expected.package_bytes).has_value());
  const auto sizes = measure_package(expected.package_bytes);
  ASSERT_TRUE(sizes.has_value()) << sizes.error();
  expected.package_sizes = *sizes;
  for (const auto& tile : expected.package.tiles) {
    const auto image = expected.package.tile_image(tile.physical_tile);
    ASSERT_TRUE(image.has_value()) << image.error();
    expected.tile_images.push_back(*image);
  }
  ASSERT_TRUE(expected.report.write(expected.report_bytes).has_value());

  // The events of one round of `Worker::run_once`, in the order of `event_messages`: one write,
  // one read, one image per tile.
  const std::array<std::size_t, event_messages.size()> events_per_round{
      1, 1, 1, 1, expected.package.tiles.size()};
  constexpr std::size_t workers = 8;
  constexpr std::size_t rounds = 50;
  CountingReceiver shared_first;
  CountingReceiver shared_second;
  std::array<CountingReceiver, workers> own_receivers;
  std::vector<Worker> results(workers, Worker(expected));

  set_log_receiver(&shared_first);
  std::atomic<bool> working{true};
  std::thread switcher([&] {
    // Switching receivers while events are emitted: each event still reaches one of them whole.
    for (bool first = false; working.load(); first = !first) {
      set_log_receiver(first ? &shared_first : &shared_second);
      std::this_thread::yield();
    }
  });
  {
    std::vector<std::jthread> threads;
    for (std::size_t worker = 0; worker < workers; ++worker) {
      threads.emplace_back([&, worker] {
        // Odd workers log to a receiver of their own, which the process-wide one never sees.
        std::optional<ScopedThreadLogReceiver> own;
        if (worker % 2 == 1) own.emplace(own_receivers[worker]);
        for (std::size_t round = 0; round < rounds; ++round) results[worker].run_once();
      });
    }
  }
  working = false;
  switcher.join();
  set_log_receiver(nullptr);

  for (std::size_t worker = 0; worker < workers; ++worker) {
    SCOPED_TRACE(worker);
    EXPECT_EQ(results[worker].first_failure(), "");
    std::array<std::size_t, event_messages.size()> own_expected{};
    if (worker % 2 == 1) {
      for (std::size_t message = 0; message < own_expected.size(); ++message) {
        own_expected[message] = rounds * events_per_round[message];
      }
    }
    EXPECT_EQ(own_receivers[worker].counts(), own_expected);
    EXPECT_EQ(own_receivers[worker].unexpected(), 0U);
  }
  for (std::size_t message = 0; message < event_messages.size(); ++message) {
    SCOPED_TRACE(event_messages[message]);
    EXPECT_EQ(shared_first.counts()[message] + shared_second.counts()[message],
              workers / 2 * rounds * events_per_round[message]);
  }
  EXPECT_EQ(shared_first.unexpected() + shared_second.unexpected(), 0U);
}

// Lingers inside `receive`, so that removing it usually finds events in flight, and counts every
// call that begins after its removal returned.
class LingeringReceiver final : public LogReceiver {
 public:
  bool enabled(LogLevel /*level*/, std::string_view /*target*/) const override { return true; }

  void receive(const LogEvent& /*event*/) override {
    inside_.fetch_add(1);
    if (removed_.load()) late_.fetch_add(1);
    received_.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    inside_.fetch_sub(1);
  }

  // Marks the receiver removed and returns how many calls were still inside it.
  std::size_t mark_removed() {
    removed_.store(true);
    return inside_.load();
  }
  [[nodiscard]] std::size_t received() const { return received_.load(); }
  [[nodiscard]] std::size_t late() const { return late_.load(); }

 private:
  std::atomic<std::size_t> inside_{0};
  std::atomic<std::size_t> received_{0};
  std::atomic<std::size_t> late_{0};
  std::atomic<bool> removed_{false};
};

TEST(ThreadStress, RemovingTheReceiverWaitsForTheEventsInFlight) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(testing_support::sample().write(bytes).has_value());
  LingeringReceiver receiver;
  set_log_receiver(&receiver);
  std::atomic<bool> reading{true};
  std::size_t inside_at_removal = 0;
  {
    std::vector<std::jthread> readers;
    for (int reader = 0; reader < 4; ++reader) {
      readers.emplace_back([&] {
        while (reading.load()) static_cast<void>(Application::read(bytes));
      });
    }
    while (receiver.received() < 20) std::this_thread::yield();
    set_log_receiver(nullptr);
    // From here the receiver could be destroyed: nobody may be inside it, nor enter it again.
    inside_at_removal = receiver.mark_removed();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    reading = false;
  }
  EXPECT_EQ(inside_at_removal, 0U);
  EXPECT_EQ(receiver.late(), 0U);
}

}  // namespace
}  // namespace quv_package
