// Coverage feedback for the fuzzing engine when the code under test is compiled by GCC.
//
// GCC's -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc at every edge, a callback the
// engine no longer implements. This file implements it: each call site's return address is hashed
// into a table of 8-bit counters that the engine registers as one module at start-up and compares
// between runs ("ft" in its status lines). A table of one made-up address per counter lets the
// engine also count the counters ever hit ("cov": hashed edges). Compiled without coverage
// instrumentation, or it would count itself.
#include <array>
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

// A power of two; collisions only merge some edges, which costs a little guidance, not soundness.
constexpr unsigned counter_bits = 16;
constexpr std::size_t counter_count = std::size_t{1} << counter_bits;
std::array<std::uint8_t, counter_count> counters{};

// The engine's layout: per counter, an address and flags (0: not a function entry).
struct PcEntry {
  std::uintptr_t pc;
  std::uintptr_t flags;
};
std::array<PcEntry, counter_count> pc_table{};

__attribute__((constructor)) void register_counters() {
  for (std::size_t slot = 0; slot < counter_count; ++slot) pc_table[slot] = {slot + 1, 0};
  __sanitizer_cov_8bit_counters_init(counters.data(), counters.data() + counters.size());
  const auto* table = reinterpret_cast<const std::uintptr_t*>(pc_table.data());
  __sanitizer_cov_pcs_init(table, table + 2 * counter_count);
}

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  const auto site = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Fibonacci hashing spreads nearby call sites over the whole table.
  const auto slot =
      static_cast<std::size_t>((std::uint64_t{site} * 0x9E3779B97F4A7C15U) >> (64U - counter_bits));
  ++counters[slot];
}

// GCC also traces comparisons of floating-point values, which the engine has no use for.
extern "C" void __sanitizer_cov_trace_cmpf(float /*first*/, float /*second*/) {}
extern "C" void __sanitizer_cov_trace_cmpd(double /*first*/, double /*second*/) {}
