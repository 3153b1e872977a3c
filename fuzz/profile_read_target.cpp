// Fuzz target: profile report bytes from anywhere through `ProfileReport::read`. Whatever the
// reader accepts must survive a write and read unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_invariants.hpp"
#include "quv_package/quv_package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quv_package;
  const auto report = fuzz::read_at_any_alignment<ProfileReport>({data, size});
  if (report) fuzz::require_round_trip(*report);
  return 0;
}
