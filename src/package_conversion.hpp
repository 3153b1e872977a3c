// Converting a package message into records, without catching the platform's exceptions: the
// public operation that reads guards the whole read once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "message_reader.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/error.hpp"
#include "quv_package/records.hpp"
#include "record_budget.hpp"

namespace quv_package::detail {

// One read's state: the budget its records are charged to and where segment data goes.
struct PackageConversion {
  RecordBudget budget;
  // With a message, each segment's data is appended here, in tile and then segment order, as a
  // span of the message's source, and `Segment::data` stays empty. Without, the data is copied.
  const FramedMessage* message = nullptr;
  std::vector<std::span<const std::uint8_t>> segment_data;
};

// The whole root: header check, then every field in order. Fails at the first failing read.
[[nodiscard]] std::expected<Application, PackageError> convert_application(
    application_capnp::Application::Reader root, PackageConversion& conversion);

[[nodiscard]] std::expected<std::vector<TileImage>, PackageError> convert_tiles(
    capnp::List<application_capnp::TileImage>::Reader list, PackageConversion& conversion);
[[nodiscard]] std::expected<std::vector<Binding>, PackageError> convert_bindings(
    capnp::List<application_capnp::Binding>::Reader list, RecordBudget& budget);
[[nodiscard]] std::expected<HostExchange, PackageError> convert_host_exchange(
    application_capnp::HostExchange::Reader reader, RecordBudget& budget);
[[nodiscard]] std::expected<std::vector<HostSlice>, PackageError> convert_host_slices(
    capnp::List<application_capnp::HostSlice>::Reader list, RecordBudget& budget);
[[nodiscard]] std::expected<std::vector<TileProfilePlan>, PackageError> convert_profile_tiles(
    capnp::List<application_capnp::TileProfilePlan>::Reader list, RecordBudget& budget);

}  // namespace quv_package::detail
