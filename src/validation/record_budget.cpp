#include "validation/record_budget.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "quv_package/package_view.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"

namespace quv_package::detail {
namespace {

// What one list element costs at most: its record, and for a view the tile, spans and index kept
// beside a tile or a segment.
constexpr std::size_t largest_element_bytes = std::max(
    {sizeof(TileImage) + sizeof(TileView) + sizeof(std::size_t) + 4 * sizeof(std::uint32_t),
     sizeof(Segment) + 2 * sizeof(std::span<const std::uint8_t>) + sizeof(SegmentView),
     sizeof(Binding), sizeof(RegionSlice), sizeof(HostPage), sizeof(HostSlice), sizeof(HostCall),
     sizeof(EntryPoint), sizeof(DeviceConfigWrite), sizeof(TileProfilePlan), sizeof(ProfileStep),
     sizeof(ProfileMetadata), sizeof(ProfileExchangeActivity), sizeof(DebugSymbol),
     sizeof(DebugRegion), sizeof(TileProfile), sizeof(CycleSample)});

// The promises of format.hpp: an element of one word is paid for by its own bytes, and the
// constant part holds the root records.
static_assert(largest_element_bytes <= record_bytes_per_message_byte * sizeof(capnp::word));
static_assert(sizeof(Application) + sizeof(PackageView) + sizeof(ProfileReport) <=
              record_bytes_base);

}  // namespace

std::size_t wire_bits_per_element(capnp::AnyList::Reader list) {
  if (list.size() == 0) return 0;
  switch (list.getElementSize()) {
    case capnp::ElementSize::VOID:
      return 0;
    case capnp::ElementSize::BIT:
      return 1;
    case capnp::ElementSize::BYTE:
      return 8;
    case capnp::ElementSize::TWO_BYTES:
      return 16;
    case capnp::ElementSize::FOUR_BYTES:
      return 32;
    case capnp::ElementSize::EIGHT_BYTES:
    case capnp::ElementSize::POINTER:
      return 64;
    case capnp::ElementSize::INLINE_COMPOSITE:
      break;
  }
  // Every element of a struct list has the sections its tag gives.
  const auto first = list.as<capnp::List<capnp::AnyStruct>>()[0];
  return 8 * first.getDataSection().size() + 64 * first.getPointerSection().size();
}

RecordBudget::RecordBudget(std::size_t message_bytes, const ReadOptions& options) noexcept
    : message_bytes_(message_bytes),
      paid_left_(record_bytes_bound(message_bytes, ReadOptions{.amplified_record_bytes = 0})),
      amplified_left_(options.amplified_record_bytes) {}

std::unexpected<PackageError> RecordBudget::refuse(std::string_view what, std::size_t count,
                                                   std::string_view unit) {
  paid_left_ = 0;
  amplified_left_ = 0;
  return std::unexpected(PackageError::capnp(CapnpError{
      CapnpError::Kind::Failed,
      fmt::format("{} {} {} needs more memory than readers allow for a message of {} bytes", what,
                  count, unit, message_bytes_)}));
}

}  // namespace quv_package::detail
