// The package reader: one framed package message to records, read in a fixed field order (which
// decides the failure a message with several faults reports), then validated.
#include <optional>
#include <string>
#include <utility>

#include "codec/package_reader.hpp"
#include "codec/profile_step_codec.hpp"
#include "codec/record_reading.hpp"
#include "quv_package/format.hpp"
#include "quv_package/records.hpp"
#include "support/capnp_error.hpp"
#include "validation/utf8.hpp"
#include "validation/validator.hpp"

namespace quv_package {
namespace detail {
namespace {

namespace app = application_capnp;

template <class T>
using Expected = std::expected<T, PackageError>;

using Span = std::span<const std::uint8_t>;

// What a view keeps beside the records while it opens: per segment its `SegmentView` (in an array
// that may hold twice as many as it uses); per tile the start of its segments in the lengths it is
// validated with, its `TileView` and its place in the tile index.
constexpr std::size_t view_bytes_per_segment = 2 * sizeof(SegmentView);
// Charged per tile on top of each tile's own record, and only when reading in place; together with
// `view_bytes_per_segment` this makes the budget cover the views kept beside the records, not only
// the records.
constexpr std::size_t view_bytes_per_tile =
    sizeof(std::size_t) + sizeof(TileView) + dense_numbers_per_tile * sizeof(std::uint32_t);

// One message for every header mismatch, so a wrong schema version, target or tile memory bound
// all read alike.
std::unexpected<PackageError> incompatible_header() {
  return std::unexpected(PackageError::invalid("incompatible package header"));
}

// Reads the numeric fields directly; only `data` goes through `FieldReads`, so a failing data
// getter is reported under the name "data".
Expected<void> convert_segment(app::Segment::Reader reader, Segment& segment,
                               PackageConversion& conversion) {
  segment.address = reader.getAddress();
  segment.memory_size = reader.getMemorySize();
  FieldReads fields(reader);
  Span in_source;
  fields("data", [&]() -> Expected<void> {
    const auto data = reader.getData();
    // In place, the data stays in the source and only its span is kept, so nothing is charged for
    // the bytes and `segment.data` stays empty.
    if (conversion.message != nullptr) {
      in_source = conversion.message->in_source(data);
      return {};
    }
    // The charge comes before the copy, so a refused charge returns before anything is copied.
    if (auto charged = conversion.budget.charge_data(data.size()); !charged) return charged;
    segment.data.assign(data.begin(), data.end());
    return {};
  });
  segment.flags = reader.getFlags();
  // Checked before the view is appended, so a segment that fails to read adds no view and the
  // views stay in step with the segments that were read.
  if (auto read = std::move(fields).finish(); !read) return read;
  if (conversion.message != nullptr) {
    // Views are appended in the order segments are converted, tile by tile and then segment by
    // segment within each tile, which is the order `SegmentLayout::of_views` receives them in.
    conversion.segments.push_back(SegmentView{.address = segment.address,
                                              .memory_size = segment.memory_size,
                                              .data = in_source,
                                              .flags = segment.flags});
  }
  return {};
}

// The four scalar fields are read first; only the segment list can fail, and it is read through
// the whole conversion because segments need its message and view list.
Expected<void> convert_tile(app::TileImage::Reader reader, TileImage& tile,
                            PackageConversion& conversion) {
  tile.physical_tile = reader.getPhysicalTile();
  tile.entry_point = reader.getEntryPoint();
  tile.command_address = reader.getCommandAddress();
  tile.diagnostic_address = reader.getDiagnosticAddress();
  FieldReads fields(reader);
  fields("segments", [&]() -> Expected<void> {
    // The last argument is the extra per-element charge for the views, zero when the data is
    // copied.
    return read_list_into(
        tile.segments, reader.getSegments(), conversion.budget,
        [&](app::Segment::Reader segment, Segment& record) {
          return convert_segment(segment, record, conversion);
        },
        conversion.message != nullptr ? view_bytes_per_segment : 0);
  });
  return std::move(fields).finish();
}

// Plain numeric fields with no reads that can fail, so no budget or field names are needed; the
// braces follow the record's field order.
HostSlice convert_host_slice(app::HostSlice::Reader reader) {
  return HostSlice{reader.getPage(), reader.getPageOffset(), reader.getFileOffset(),
                   reader.getSize()};
}

RegionSlice convert_region_slice(app::RegionSlice::Reader reader) {
  return RegionSlice{reader.getTile(), reader.getTileAddress(), reader.getFileOffset(),
                     reader.getSize()};
}

// Each text, number list and slice list is charged to the read's budget, and a failure is reported
// under the field's own name, such as "shape".
Expected<void> convert_binding(app::Binding::Reader reader, Binding& binding,
                               RecordBudget& budget) {
  FieldReads fields(reader);
  fields("name", [&] { return read_text_into(binding.name, reader.getName(), budget); });
  fields("dtype", [&] { return read_text_into(binding.dtype, reader.getDtype(), budget); });
  fields("shape", [&] { return read_numbers_into(binding.shape, reader.getShape(), budget); });
  fields("slices", [&] {
    return read_list_into(binding.slices, reader.getSlices(), budget, convert_region_slice);
  });
  return std::move(fields).finish();
}

// Scalars are read between the named reads; the order of the `fields` calls fixes which failure is
// reported when several fields are damaged.
Expected<void> convert_host_call(app::HostCall::Reader reader, HostCall& call,
                                 RecordBudget& budget) {
  FieldReads fields(reader);
  fields("name", [&] { return read_text_into(call.name, reader.getName(), budget); });
  call.command = reader.getCommand();
  call.phases = reader.getPhases();
  call.invocations = reader.getInvocations();
  fields("inputs", [&] {
    return read_list_into(call.inputs, reader.getInputs(), budget, convert_host_slice);
  });
  fields("outputs", [&] {
    return read_list_into(call.outputs, reader.getOutputs(), budget, convert_host_slice);
  });
  fields("input_batch_ends", [&] {
    return read_numbers_into(call.input_batch_ends, reader.getInputBatchEnds(), budget);
  });
  fields("output_batch_ends", [&] {
    return read_numbers_into(call.output_batch_ends, reader.getOutputBatchEnds(), budget);
  });
  return std::move(fields).finish();
}

// Only the name can fail; the command and sync count are copied before it.
Expected<void> convert_entry_point(app::EntryPoint::Reader reader, EntryPoint& entry,
                                   RecordBudget& budget) {
  entry.command = reader.getCommand();
  entry.external_syncs = reader.getExternalSyncs();
  FieldReads fields(reader);
  fields("name", [&] { return read_text_into(entry.name, reader.getName(), budget); });
  return std::move(fields).finish();
}

Expected<void> convert_debug_symbol(app::DebugSymbol::Reader reader, DebugSymbol& symbol,
                                    RecordBudget& budget) {
  symbol.address = reader.getAddress();
  FieldReads fields(reader);
  fields("name", [&] { return read_text_into(symbol.name, reader.getName(), budget); });
  return std::move(fields).finish();
}

// The tile is copied as stored, including a region bound to no tile such as the round-trip
// fixture's `debug_region_no_tile`.
Expected<void> convert_debug_region(app::DebugRegion::Reader reader, DebugRegion& region,
                                    RecordBudget& budget) {
  region.physical_tile = reader.getPhysicalTile();
  region.address = reader.getAddress();
  region.size = reader.getSize();
  FieldReads fields(reader);
  fields("name", [&] { return read_text_into(region.name, reader.getName(), budget); });
  return std::move(fields).finish();
}

// Each step's converter gets the same budget the plan list is charged to.
Expected<void> convert_profile_plan(app::TileProfilePlan::Reader reader, TileProfilePlan& plan,
                                    RecordBudget& budget) {
  plan.physical_tile = reader.getPhysicalTile();
  FieldReads fields(reader);
  fields("steps", [&] {
    return read_list_into(
        plan.steps, reader.getSteps(), budget,
        [&](auto step, ProfileStep& record) { return convert_profile_step(step, record, budget); });
  });
  return std::move(fields).finish();
}

// The header names the target generation; the first field that differs ends the check.
Expected<void> check_header(app::Application::Reader root, RecordBudget& budget) {
  // The version is compared before the target text is read, so a package of another schema version
  // is refused without reading further into its header.
  if (root.getSchemaVersion() != package_schema_version) return incompatible_header();
  std::string target;
  FieldReads fields(root);
  // The target is read into a local string and charged like any other text; it is only compared,
  // never kept.
  fields("target", [&] { return read_text_into(target, root.getTarget(), budget); });
  if (auto read = std::move(fields).finish(); !read) return read;
  // Target and tile memory bounds must all match this library's constants exactly.
  if (target != package_target || root.getTileMemoryBase() != tile_memory_base ||
      root.getTileMemorySize() != tile_memory_size) {
    return incompatible_header();
  }
  return {};
}

}  // namespace

// The header is checked before any record is built; the remaining root fields are then read in a
// fixed order, all charged to the one budget.
Expected<Application> convert_application(app::Application::Reader root,
                                          PackageConversion& conversion) {
  RecordBudget& budget = conversion.budget;
  // A header failure returns before `Application` is constructed, so no partial records are built.
  if (auto header = check_header(root, budget); !header) return std::unexpected(header.error());
  Application application;
  FieldReads fields(root);
  fields("compiler_version", [&] {
    return read_text_into(application.compiler_version, root.getCompilerVersion(), budget);
  });
  // Tiles take the whole conversion rather than the budget, because segment data may be kept as
  // spans of the message.
  fields("tiles",
         [&] { return convert_tiles_into(application.tiles, root.getTiles(), conversion); });
  fields("inputs", [&] {
    return read_list_into(application.inputs, root.getInputs(), budget,
                          with_budget(budget, convert_binding));
  });
  fields("outputs", [&] {
    return read_list_into(application.outputs, root.getOutputs(), budget,
                          with_budget(budget, convert_binding));
  });
  fields("weights", [&] {
    return read_list_into(application.weights, root.getWeights(), budget,
                          with_budget(budget, convert_binding));
  });
  fields("host_exchange", [&] {
    return convert_host_exchange_into(application.host_exchange, root.getHostExchange(), budget);
  });
  fields("entry_points", [&] {
    return read_list_into(application.entry_points, root.getEntryPoints(), budget,
                          with_budget(budget, convert_entry_point));
  });
  fields("device_config_writes", [&] {
    // Offset and value are plain numbers, so the converter needs no budget and cannot fail.
    return read_list_into(application.device_config_writes, root.getDeviceConfigWrites(), budget,
                          [](app::DeviceConfigWrite::Reader write) {
                            return DeviceConfigWrite{write.getOffset(), write.getValue()};
                          });
  });
  fields("profile_tiles", [&] {
    return read_list_into(application.profile_tiles, root.getProfileTiles(), budget,
                          with_budget(budget, convert_profile_plan));
  });
  fields("debug_symbols", [&] {
    return read_list_into(application.debug_symbols, root.getDebugSymbols(), budget,
                          with_budget(budget, convert_debug_symbol));
  });
  fields("debug_regions", [&] {
    return read_list_into(application.debug_regions, root.getDebugRegions(), budget,
                          with_budget(budget, convert_debug_region));
  });
  // Reports the failure of the first `fields` call that failed, in the order above.
  if (auto read = std::move(fields).finish(); !read)
    return std::unexpected(std::move(read).error());
  return application;
}

// With a message, each tile is also charged `view_bytes_per_tile` for the views kept beside it.
Expected<void> convert_tiles_into(std::vector<TileImage>& tiles,
                                  capnp::List<app::TileImage>::Reader list,
                                  PackageConversion& conversion) {
  return read_list_into(
      tiles, list, conversion.budget,
      [&](app::TileImage::Reader tile, TileImage& record) {
        return convert_tile(tile, record, conversion);
      },
      conversion.message != nullptr ? view_bytes_per_tile : 0);
}

// The three scalars are copied before any read that can fail; pages are plain numbers, while calls
// hold texts and lists and take the budget.
Expected<void> convert_host_exchange_into(HostExchange& host_exchange,
                                          app::HostExchange::Reader reader, RecordBudget& budget) {
  host_exchange.startup_mark = reader.getStartupMark();
  host_exchange.command_page = reader.getCommandPage();
  host_exchange.command_offset = reader.getCommandOffset();
  FieldReads fields(reader);
  fields("pages", [&] {
    return read_list_into(host_exchange.pages, reader.getPages(), budget,
                          [](app::HostPage::Reader page) {
                            return HostPage{page.getIndex(), page.getSize()};
                          });
  });
  fields("attach_order", [&] {
    return read_numbers_into(host_exchange.attach_order, reader.getAttachOrder(), budget);
  });
  fields("calls", [&] {
    return read_list_into(host_exchange.calls, reader.getCalls(), budget,
                          with_budget(budget, convert_host_call));
  });
  return std::move(fields).finish();
}

namespace {

// `Application` answers what the logging asks of a view.
struct ReadApplication {
  // Holds the records so the logging wrapper can ask for the tiles and compiler version without
  // knowing the record type.
  Application application;
  [[nodiscard]] const std::vector<TileImage>& tiles() const { return application.tiles; }
  [[nodiscard]] const std::string& compiler_version() const { return application.compiler_version; }
};

}  // namespace

// Parses the frame, converts the root into records and validates them; `in_place` decides whether
// segment data is copied into the records or kept as spans of `source`.
Expected<OpenedPackage> open_package(std::span<const std::uint8_t> source,
                                     const ReadOptions& options, bool in_place) {
  auto message = FramedMessage::parse(source);
  if (!message) return std::unexpected(message.error());
  // Lives through conversion and validation without being used again here; `field_failure` looks
  // up the message through `wire::ReadingMessage::current()` to locate damage.
  const wire::ReadingMessage reading(message->segments());
  // The budget is sized from the framed message's byte count and the caller's options; the message
  // pointer is set only when reading in place.
  PackageConversion conversion{
      RecordBudget(message->message_bytes(), options), in_place ? &*message : nullptr, {}};
  auto records = convert_application(message->root<application_capnp::Application>(), conversion);
  if (!records) return std::unexpected(std::move(records).error());
  // Read in place, the records hold no segment data: its lengths are those of the spans.
  std::optional<SegmentLayout> lengths;
  // Read in place, the records' `Segment::data` is empty, so validation takes each segment's
  // length from the kept views instead.
  if (in_place) lengths = SegmentLayout::of_views(*records, conversion.segments);
  // A null layout tells validation that the records themselves hold the segment data.
  auto valid = validate_package(*records, lengths ? &*lengths : nullptr);
  if (!valid) return std::unexpected(std::move(valid).error());
  return OpenedPackage{std::move(*records), std::move(conversion.segments), std::move(*message)};
}

}  // namespace detail

// Opens without `in_place`, so the returned records own copies of every segment's data; the
// round-trip scenario relies on this when it rebuilds a tile image from the records it read.
std::expected<Application, PackageError> Application::read(std::span<const std::uint8_t> source,
                                                           const ReadOptions& options) {
  // The whole open runs inside `logged_read`, which receives a `ReadApplication` on success.
  auto read = detail::logged_read([&]() -> detail::Expected<detail::ReadApplication> {
    auto opened = detail::open_package(source, options, false);
    if (!opened) return std::unexpected(std::move(opened).error());
    return detail::ReadApplication{std::move(opened->records)};
  });
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(read->application);
}

}  // namespace quv_package
