// Invariants that every fuzz target checks on what a reader accepted. A broken invariant prints
// what broke and traps, which both the fuzzing engine and the replay driver report as a failure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quv_package/quv_package.hpp"
#include "record_memory.hpp"

namespace quv_package::fuzz {

// The readers' options under the fuzzers' limit of 32 MiB for one allocation: an allowance for
// amplified elements well below it, so that no list of them reaches the limit before the budget.
inline constexpr ReadOptions fuzz_read_options{.amplified_record_bytes = std::size_t{8} << 20U};

[[noreturn]] inline void fail(std::string_view what, std::string_view details = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(details.size()), details.data());
  __builtin_trap();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

template <class Record>
[[nodiscard]] std::string outcome_string(const std::expected<Record, PackageError>& outcome) {
  return outcome ? debug_string(*outcome) : outcome.error().debug_string();
}

// `Record::read` of `input`, which must come to the same outcome when the same bytes lie at an odd
// address, where the reader copies the message into aligned words instead of reading it in place.
template <class Record>
[[nodiscard]] std::expected<Record, PackageError> read_at_any_alignment(
    std::span<const std::uint8_t> input) {
  auto aligned = Record::read(input, fuzz_read_options);
  std::vector<std::uint8_t> shifted(input.size() + 1);
  std::ranges::copy(input, shifted.begin() + 1);
  const auto misaligned =
      Record::read(std::span<const std::uint8_t>(shifted).subspan(1), fuzz_read_options);
  const bool same = aligned.has_value() == misaligned.has_value() &&
                    (aligned ? *aligned == *misaligned
                             : aligned.error().kind() == misaligned.error().kind() &&
                                   aligned.error().message() == misaligned.error().message());
  if (!same) {
    fail("reading at an odd address changes the outcome",
         outcome_string(aligned) + "\nversus\n" + outcome_string(misaligned));
  }
  return aligned;
}

// Writing an accepted record and reading the bytes again gives an equal record, and writing that
// record gives the same bytes again.
template <class Record>
void require_round_trip(const Record& accepted) {
  std::vector<std::uint8_t> bytes;
  if (auto written = accepted.write(bytes); !written) {
    fail("an accepted record cannot be written", written.error().debug_string());
  }
  const auto reread = Record::read(bytes, fuzz_read_options);
  if (!reread) fail("written bytes cannot be read again", reread.error().debug_string());
  if (!(*reread == accepted)) {
    fail("a record read back differs from the record written",
         debug_string(accepted) + "\nversus\n" + debug_string(*reread));
  }
  std::vector<std::uint8_t> rewritten;
  require(reread->write(rewritten).has_value() && rewritten == bytes,
          "writing an equal record gives different bytes");
}

// The records a reader accepted take at most `record_bytes_bound(input_bytes)` under the fuzzers'
// options. `extra_bytes` is what a reader keeps beside them (a view's spans into the source).
template <class Record>
void require_memory_within_bound(const Record& accepted, std::size_t input_bytes,
                                 std::size_t extra_bytes = 0) {
  const std::size_t used = record_memory(accepted) + extra_bytes;
  if (used > record_bytes_bound(input_bytes, fuzz_read_options)) {
    fail("a reader kept more memory than its bound",
         std::to_string(used) + " bytes for " + std::to_string(input_bytes) + " bytes of input");
  }
}

}  // namespace quv_package::fuzz
