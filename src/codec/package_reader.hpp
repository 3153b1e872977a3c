// The package reader: a package message into records, shared by `Application::read` and
// `PackageView::open`. Each field catches the platform's exceptions of its own getters, so that the
// failure names it; the public operation that reads still guards the whole read once (running out
// of memory).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "framing/message_reader.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/error.hpp"
#include "quv_package/format.hpp"
#include "quv_package/package_view.hpp"
#include "quv_package/records.hpp"
#include "support/capnp_error.hpp"
#include "support/log_emit.hpp"
#include "validation/record_budget.hpp"

namespace quv_package::detail {

// One read's state: the budget its records are charged to and where segment data goes.
struct PackageConversion {
  RecordBudget budget;
  // With a message, each segment's data stays in the message's source: the segment is appended
  // here, in tile and then segment order, and `Segment::data` stays empty. Without, the data is
  // copied.
  const FramedMessage* message = nullptr;
  std::vector<SegmentView> segments;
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

// Tile numbers below this many per tile are indexed by a table of positions, at 4 bytes an entry.
inline constexpr std::uint64_t dense_numbers_per_tile = 4;

// A package message converted and validated.
struct OpenedPackage {
  Application records;
  std::vector<SegmentView> segments;  // read in place: as `PackageConversion::segments`
  FramedMessage message;  // the parse of the framing, for later questions of the same bytes
};

// Everything both readers do: framing, conversion charged to the budget of `options` for what the
// reader keeps (a view its segments and index, a copying read the segment data), and validation.
// Linear in the message's records, and `in_place` copies no segment data.
[[nodiscard]] std::expected<OpenedPackage, PackageError> open_package(
    std::span<const std::uint8_t> source, const ReadOptions& options, bool in_place);

// Runs `read` (which returns a package or a view of one) under the platform's exception guard,
// with the reader's log events around it.
template <class Read>
auto logged_read(Read&& read) {
  return guard_capnp([&] {
    emit_event(LogLevel::Info, "reading application package");
    auto result = read();
    if (result) {
      emit_event(LogLevel::Info, "application package read", [&] {
        return std::array{
            LogField{"tiles", std::uint64_t{result->tiles().size()}},
            LogField{"compiler", result->compiler_version()},
        };
      });
    }
    return result;
  });
}

}  // namespace quv_package::detail
