#include "validation/record_budget.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "quv_package/format.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"

namespace quv_package::detail {
namespace {

// What one list element costs at most: its record, and for a view the spans kept beside a segment
// (room for two, as a growing array holds) and the index of a tile's first segment.
constexpr std::size_t largest_element_bytes =
    std::max({sizeof(TileImage) + sizeof(std::size_t),
              sizeof(Segment) + 2 * sizeof(std::span<const std::uint8_t>), sizeof(Binding),
              sizeof(RegionSlice), sizeof(HostPage), sizeof(HostSlice), sizeof(HostCall),
              sizeof(EntryPoint), sizeof(DeviceConfigWrite), sizeof(TileProfilePlan),
              sizeof(ProfileStep), sizeof(ProfileMetadata), sizeof(ProfileExchangeActivity),
              sizeof(DebugSymbol), sizeof(DebugRegion), sizeof(TileProfile), sizeof(CycleSample)});

// The promises of format.hpp: an element of one word never costs more than its word's share of the
// budget, and 65536 zero-size elements of any record fit the constant part beside the root records.
static_assert(largest_element_bytes <= record_bytes_per_message_byte * sizeof(capnp::word));
static_assert(65536 * largest_element_bytes + sizeof(Application) + sizeof(ProfileReport) <=
              record_bytes_base);

}  // namespace

RecordBudget::RecordBudget(std::size_t message_bytes) noexcept
    : message_bytes_(message_bytes), left_(record_bytes_bound(message_bytes)) {}

std::unexpected<PackageError> RecordBudget::refuse(std::string_view what, std::size_t count,
                                                   std::string_view unit) {
  left_ = 0;
  return std::unexpected(PackageError::capnp(CapnpError{
      CapnpError::Kind::Failed,
      fmt::format("{} {} {} needs more memory than readers allow for a message of {} bytes", what,
                  count, unit, message_bytes_)}));
}

}  // namespace quv_package::detail
