// Fuzz target: profile report bytes from anywhere through `ProfileReport::read`. Whatever the
// reader accepts must stay within the readers' memory bound and survive a write and read
// unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_invariants.hpp"
#include "quv_package/quv_package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quv_package;
  const auto report = fuzz::read_at_any_alignment<ProfileReport>({data, size});
  if (!report) return 0;
  fuzz::require_memory_within_bound(*report, size);
  fuzz::require_round_trip(*report);
  return 0;
}
