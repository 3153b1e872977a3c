// Converting a package message into records. Each field catches the platform's exceptions of its
// own getters, so that the failure names it; the public operation that reads still guards the whole
// read once (running out of memory).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "framing/message_reader.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/error.hpp"
#include "quv_package/records.hpp"
#include "validation/record_budget.hpp"

namespace quv_package::detail {

// One read's state: the budget its records are charged to and where segment data goes.
struct PackageConversion {
  RecordBudget budget;
  // With a message, each segment's data is appended here, in tile and then segment order, as a
  // span of the message's source, and `Segment::data` stays empty. Without, the data is copied.
  const FramedMessage* message = nullptr;
  std::vector<std::span<const std::uint8_t>> segment_data;
};

// The whole root: header check, then every field in order. Fails at the first failing read, whose
// error names the field path.
[[nodiscard]] std::expected<Application, PackageError> convert_application(
    application_capnp::Application::Reader root, PackageConversion& conversion);

// The tiles into `tiles`, and the host exchange into `host_exchange`, as the root's fields are
// read.
[[nodiscard]] std::expected<void, PackageError> convert_tiles_into(
    std::vector<TileImage>& tiles, capnp::List<application_capnp::TileImage>::Reader list,
    PackageConversion& conversion);
[[nodiscard]] std::expected<void, PackageError> convert_host_exchange_into(
    HostExchange& host_exchange, application_capnp::HostExchange::Reader reader,
    RecordBudget& budget);

}  // namespace quv_package::detail
