/*
 * Measures the peak resident memory of writing and reading the data-heavy package, one operation
 * per process. measure_peaks starts this executable once per operation with --peak and the size
 * arguments, then scans the single line that run_peak_child prints, so both sides must keep the
 * same field order. Inside the child, measure reads RSS, builds the input, trims the heap and
 * reads RSS again. It then resets the high-water mark, runs the operation and reads VmHWM. Every
 * figure comes from /proc/self and glibc's malloc_trim, which ties this code to Linux.
 */
#include "peak_memory.hpp"

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "prepared_workload.hpp"
#include "quv_package/records.hpp"
#include "raw_records.hpp"

namespace quv_package::bench {
namespace {

constexpr std::uint64_t kib = 1024;

// A "Vm...:   1234 kB" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1)) * kib;
    }
  }
  return std::nullopt;
}

// Returns freed heap memory to the system, so the baseline counts the input and nothing else.
std::expected<std::uint64_t, std::string> settled_rss() {
  // Hands free heap memory back to the kernel before VmRSS is read, so memory freed while building
  // the input no longer shows as resident.
  malloc_trim(0);
  const auto rss = status_bytes("VmRSS");
  if (!rss) return std::unexpected("no VmRSS in /proc/self/status");
  return *rss;
}

std::expected<void, std::string> reset_peak_rss() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  // Writing "5" to clear_refs resets the kernel's peak RSS (VmHWM) to the current RSS.
  clear_refs << "5";
  // Flushing forces the write now, so a rejected write shows up in the stream state checked next.
  clear_refs.flush();
  if (!clear_refs)
    return std::unexpected("cannot reset the peak RSS through /proc/self/clear_refs");
  return {};
}

Application data_heavy_records(const Options& options) {
  return to_application(generate_workload(options, WorkloadKind::DataHeavy, 1).package);
}

// The data-heavy package's bytes; with `misaligned`, starting one byte into the storage.
std::vector<std::uint8_t> data_heavy_bytes(const Options& options, bool misaligned) {
  std::vector<std::uint8_t> bytes;
  // The Application is a temporary that dies at the end of this statement, so only the bytes
  // remain resident as input.
  if (!data_heavy_records(options).write(bytes)) return {};
  if (!misaligned) return bytes;
  // The copy starts at offset 1 of a buffer one byte longer, which places the package one byte
  // past the start of its allocation.
  std::vector<std::uint8_t> storage(bytes.size() + 1);
  std::ranges::copy(bytes, storage.begin() + 1);
  return storage;
}

// Measures `operation` (which returns the package size or an error) after `input` was built.
template <class Input, class Operate>
std::expected<PeakResult, std::string> measure(PeakOperation name, Input&& build_input,
                                               Operate&& operate) {
  PeakResult result{.operation = name};
  const auto before = status_bytes("VmRSS");
  if (!before) return std::unexpected("no VmRSS in /proc/self/status");
  result.rss_before_input = *before;
  // Built after the first reading, so rss_with_input minus rss_before_input is the input's own
  // footprint.
  auto input = build_input();
  const auto with_input = settled_rss();
  if (!with_input) return std::unexpected(with_input.error());
  result.rss_with_input = *with_input;
  // The reset comes right before the operation, so the peak that building the input reached is not
  // counted.
  if (auto reset = reset_peak_rss(); !reset) return std::unexpected(reset.error());
  const auto package_bytes = operate(input);
  // Read right after the operation, before the result is inspected. The mark only rises, so
  // anything allocated later could only inflate it.
  const auto peak = status_bytes("VmHWM");
  if (!package_bytes) return std::unexpected(package_bytes.error());
  if (!peak) return std::unexpected("no VmHWM in /proc/self/status");
  result.package_bytes = *package_bytes;
  result.peak_rss = *peak;
  return result;
}

std::expected<PeakResult, std::string> measure_in_child(const Options& options,
                                                        PeakOperation operation) {
  if (operation == PeakOperation::Write) {
    return measure(
        operation, [&] { return data_heavy_records(options); },
        [](const Application& application) -> std::expected<std::uint64_t, std::string> {
          // The written bytes live only inside this lambda. They count toward the peak, but only
          // their size leaves the lambda.
          std::vector<std::uint8_t> sink;
          if (auto written = application.write(sink); !written) {
            return std::unexpected(written.error().message());
          }
          return sink.size();
        });
  }
  const bool misaligned = operation == PeakOperation::ReadMisaligned;
  return measure(
      operation, [&] { return data_heavy_bytes(options, misaligned); },
      [&](const std::vector<std::uint8_t>& storage) -> std::expected<std::uint64_t, std::string> {
        // Skipping the first byte undoes the offset added by data_heavy_bytes, so the misaligned
        // read parses bytes that start one past the allocation start.
        const auto package = std::span(storage).subspan(misaligned ? 1 : 0);
        const auto application = Application::read(package);
        if (!application) return std::unexpected(application.error().message());
        return package.size();
      });
}

}  // namespace

int run_peak_child(const Options& options, PeakOperation operation) {
  const auto result = measure_in_child(options, operation);
  if (!result) {
    fmt::print(stderr, "quv_package_bench: peak {}: {}\n", peak_operation_name(operation),
               result.error());
    return 1;
  }
  // The field order here must match the fscanf format in measure_peaks.
  fmt::print("peak {} {} {} {}\n", result->package_bytes, result->rss_before_input,
             result->rss_with_input, result->peak_rss);
  return 0;
}

std::expected<std::vector<PeakResult>, std::string> measure_peaks(const Options& options,
                                                                  const std::string& executable) {
  std::vector<PeakResult> results;
  for (const auto operation :
       {PeakOperation::Write, PeakOperation::Read, PeakOperation::ReadMisaligned}) {
    // The executable path is single-quoted for the shell that popen uses.
    std::string command = fmt::format("'{}' --peak={}", executable, peak_operation_name(operation));
    for (const std::string& argument : size_arguments(options)) command += " " + argument;
    // popen runs the command through the shell and returns the child's standard output. The
    // child's error messages go to the inherited standard error.
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return std::unexpected(fmt::format("cannot run '{}'", command));
    PeakResult result{.operation = operation};
    // A line that does not match the expected form leaves fewer than 4 fields converted.
    const int fields =
        std::fscanf(child, "peak %lu %lu %lu %lu", &result.package_bytes, &result.rss_before_input,
                    &result.rss_with_input, &result.peak_rss);
    // pclose waits for the child and returns its wait status, which the error reports unchanged.
    // On Linux an exit code of 1 therefore shows as 256.
    const int status = pclose(child);
    // The first failing operation ends the loop, and results already collected are dropped.
    if (fields != 4 || status != 0) {
      return std::unexpected(fmt::format("'{}' failed (exit status {})", command, status));
    }
    results.push_back(result);
  }
  return results;
}

}  // namespace quv_package::bench
