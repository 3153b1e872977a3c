/*
 * Converts raw schema enumeration numbers into the record enumerations and refuses numbers past
 * the last enumerator. Compile-time asserts tie each enumeration's last value to the schema's.
 */
#include "quv_package/profile_records.hpp"

#include "quv_package/profile.capnp.h"

namespace quv_package {

// The record enumerations and the schema's must never drift apart.
static_assert(static_cast<std::uint16_t>(profile_capnp::StepKind::IDLE) ==
              static_cast<std::uint16_t>(StepKind::Idle));
static_assert(static_cast<std::uint16_t>(profile_capnp::ExchangeActivityKind::PARTNER_BUSY) ==
              static_cast<std::uint16_t>(ExchangeActivityKind::PartnerBusy));

// Every value up to `Idle`'s number is cast directly. A value one above `Idle` gives `NotInSchema`
// carrying that value.
std::expected<StepKind, NotInSchema> step_kind_from(std::uint16_t value) noexcept {
  if (value > static_cast<std::uint16_t>(StepKind::Idle)) {
    return std::unexpected(NotInSchema{value});
  }
  return static_cast<StepKind>(value);
}

std::expected<ExchangeActivityKind, NotInSchema> exchange_activity_kind_from(
    std::uint16_t value) noexcept {
  if (value > static_cast<std::uint16_t>(ExchangeActivityKind::PartnerBusy)) {
    return std::unexpected(NotInSchema{value});
  }
  return static_cast<ExchangeActivityKind>(value);
}

}  // namespace quv_package
