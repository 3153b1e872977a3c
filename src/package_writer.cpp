// The package writer: a valid Application to one framed package message. Objects are allocated in
// a fixed order, so equal packages give identical bytes.
#include <array>

#include "capnp_error.hpp"
#include "capnp_values.hpp"
#include "framed_message.hpp"
#include "log_emit.hpp"
#include "quv_package/format.hpp"
#include "quv_package/package_codec.hpp"
#include "quv_package/records.hpp"

namespace quv_package {
namespace {

namespace app = application_capnp;
using detail::as_text;
using detail::fill_list;
using detail::list_count;

// Copies one segment's fields into its list element; Cap'n Proto's setData copies the segment's
// bytes into the message rather than referring to them.
void write_segment(app::Segment::Builder builder, const Segment& segment) {
  builder.setAddress(segment.address);
  builder.setMemorySize(segment.memory_size);
  builder.setData(detail::as_data(segment.data));
  builder.setFlags(segment.flags);
}

void write_host_call(app::HostCall::Builder builder, const HostCall& call) {
  builder.setName(as_text(call.name));
  builder.setCommand(call.command);
  builder.setPhases(call.phases);
  builder.setInvocations(call.invocations);
  // Each init call allocates its list in the message at the moment it runs, so the order of these
  // calls fixes the byte layout. Moving one changes the bytes of every package even though the
  // values stay equal. List lengths come from the record's vectors, so an empty vector writes an
  // empty list.
  detail::fill_numbers(builder.initInputBatchEnds(list_count(call.input_batch_ends.size())),
                       call.input_batch_ends);
  detail::fill_numbers(builder.initOutputBatchEnds(list_count(call.output_batch_ends.size())),
                       call.output_batch_ends);
  // Inputs are allocated before outputs, as the batch ends above are.
  write_host_slices(builder.initInputs(list_count(call.inputs.size())), call.inputs);
  write_host_slices(builder.initOutputs(list_count(call.outputs.size())), call.outputs);
}

// Fills the root in one fixed sequence of init calls. That sequence is the allocation order that
// makes equal applications give identical bytes, so new fields belong at a chosen point in it
// rather than wherever convenient.
void write_application(app::Application::Builder root, const Application& application) {
  // The schema version, target and tile memory base and size come from the format's constants, not
  // from the application. Every package written here therefore records the same values for them.
  root.setSchemaVersion(package_schema_version);
  root.setCompilerVersion(as_text(application.compiler_version));
  root.setTarget(capnp::Text::Reader(package_target.data(), package_target.size()));
  root.setTileMemoryBase(tile_memory_base);
  root.setTileMemorySize(tile_memory_size);
  write_tiles(root.initTiles(list_count(application.tiles.size())), application.tiles);
  // Inputs, outputs and weights share write_bindings and differ only in the list they fill.
  write_bindings(root.initInputs(list_count(application.inputs.size())), application.inputs);
  write_bindings(root.initOutputs(list_count(application.outputs.size())), application.outputs);
  write_bindings(root.initWeights(list_count(application.weights.size())), application.weights);
  // The host exchange is a single struct, not a list, so it is initialised without a count.
  write_host_exchange(root.initHostExchange(), application.host_exchange);
  // fill_list pairs each list element with the record at the same position. Records with only flat
  // fields are written inline by lambdas like this one.
  fill_list(root.initEntryPoints(list_count(application.entry_points.size())),
            application.entry_points,
            [](app::EntryPoint::Builder builder, const EntryPoint& entry) {
              builder.setName(as_text(entry.name));
              builder.setCommand(entry.command);
              builder.setExternalSyncs(entry.external_syncs);
            });
  fill_list(root.initDeviceConfigWrites(list_count(application.device_config_writes.size())),
            application.device_config_writes,
            [](app::DeviceConfigWrite::Builder builder, const DeviceConfigWrite& write) {
              builder.setOffset(write.offset);
              builder.setValue(write.value);
            });
  // Each profile step is written by ProfileStep::write, the same encoding the profile codec uses.
  write_profile_tiles(root.initProfileTiles(list_count(application.profile_tiles.size())),
                      application.profile_tiles);
  fill_list(root.initDebugSymbols(list_count(application.debug_symbols.size())),
            application.debug_symbols,
            [](app::DebugSymbol::Builder builder, const DebugSymbol& symbol) {
              builder.setName(as_text(symbol.name));
              builder.setAddress(symbol.address);
            });
  fill_list(root.initDebugRegions(list_count(application.debug_regions.size())),
            application.debug_regions,
            [](app::DebugRegion::Builder builder, const DebugRegion& region) {
              builder.setPhysicalTile(region.physical_tile);
              builder.setAddress(region.address);
              builder.setSize(region.size);
              builder.setName(as_text(region.name));
            });
}

}  // namespace

// The list of tile structs is allocated by the caller's init. Each tile's segment list is then
// allocated inside its own callback, tile by tile, in list order.
void write_tiles(capnp::List<app::TileImage>::Builder list, const std::vector<TileImage>& tiles) {
  fill_list(list, tiles, [](app::TileImage::Builder builder, const TileImage& tile) {
    builder.setPhysicalTile(tile.physical_tile);
    builder.setEntryPoint(tile.entry_point);
    builder.setCommandAddress(tile.command_address);
    builder.setDiagnosticAddress(tile.diagnostic_address);
    // write_segment is passed directly as the per-element callback.
    fill_list(builder.initSegments(list_count(tile.segments.size())), tile.segments, write_segment);
  });
}

// Within each binding, the shape list is allocated before the slice list, and the slices keep the
// record's order.
void write_bindings(capnp::List<app::Binding>::Builder list, const std::vector<Binding>& bindings) {
  fill_list(list, bindings, [](app::Binding::Builder builder, const Binding& binding) {
    builder.setName(as_text(binding.name));
    builder.setDtype(as_text(binding.dtype));
    detail::fill_numbers(builder.initShape(list_count(binding.shape.size())), binding.shape);
    fill_list(builder.initSlices(list_count(binding.slices.size())), binding.slices,
              [](app::RegionSlice::Builder slice_builder, const RegionSlice& slice) {
                slice_builder.setTile(slice.tile);
                slice_builder.setTileAddress(slice.tile_address);
                slice_builder.setFileOffset(slice.file_offset);
                slice_builder.setSize(slice.size);
              });
  });
}

// Pages, the attach order and the calls are allocated in that order. Each call then allocates its
// own lists through write_host_call.
void write_host_exchange(app::HostExchange::Builder builder, const HostExchange& host_exchange) {
  builder.setStartupMark(host_exchange.startup_mark);
  builder.setCommandPage(host_exchange.command_page);
  builder.setCommandOffset(host_exchange.command_offset);
  fill_list(builder.initPages(list_count(host_exchange.pages.size())), host_exchange.pages,
            [](app::HostPage::Builder page_builder, const HostPage& page) {
              page_builder.setIndex(page.index);
              page_builder.setSize(page.size);
            });
  detail::fill_numbers(builder.initAttachOrder(list_count(host_exchange.attach_order.size())),
                       host_exchange.attach_order);
  fill_list(builder.initCalls(list_count(host_exchange.calls.size())), host_exchange.calls,
            write_host_call);
}

// Shared by a host call's inputs and outputs.
void write_host_slices(capnp::List<app::HostSlice>::Builder list,
                       const std::vector<HostSlice>& slices) {
  fill_list(list, slices, [](app::HostSlice::Builder builder, const HostSlice& slice) {
    builder.setPage(slice.page);
    builder.setPageOffset(slice.page_offset);
    builder.setFileOffset(slice.file_offset);
    builder.setSize(slice.size);
  });
}

void write_profile_tiles(capnp::List<app::TileProfilePlan>::Builder list,
                         const std::vector<TileProfilePlan>& plans) {
  fill_list(list, plans, [](app::TileProfilePlan::Builder builder, const TileProfilePlan& plan) {
    builder.setPhysicalTile(plan.physical_tile);
    fill_list(builder.initSteps(list_count(plan.steps.size())), plan.steps,
              [](profile_capnp::ProfileStep::Builder step_builder, const ProfileStep& step) {
                // The step writes itself, so this encoding stays in one place for packages and
                // profile reports.
                step.write(step_builder);
              });
  });
}

// Validation runs first, so an invalid application returns its error before any log event or
// framing. The sink is touched only through write_framed_message.
std::expected<void, PackageError> Application::write(std::vector<std::uint8_t>& sink) const {
  return detail::guard_capnp([&]() -> std::expected<void, PackageError> {
    if (auto valid = validate(); !valid) return valid;
    // The tile-count field is built by a lambda handed to emit_event rather than computed here.
    detail::emit_event(LogLevel::Info, "writing application package", [&] {
      return std::array{LogField{"tiles", std::uint64_t{tiles.size()}}};
    });
    auto written = detail::write_framed_message<app::Application>(
        sink, *this, [&](app::Application::Builder root) { write_application(root, *this); });
    // On a framing failure the error is returned and the completion event is not emitted.
    if (!written) return written;
    detail::emit_event(LogLevel::Info, "application package written");
    return {};
  });
}

}  // namespace quv_package
