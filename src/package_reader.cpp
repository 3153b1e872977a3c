// The package reader: one framed package message to records. Fields are read in a fixed order,
// which decides which failure a message with several faults reports.
#include <array>
#include <string>
#include <utility>

#include "capnp_error.hpp"
#include "log_emit.hpp"
#include "package_conversion.hpp"
#include "profile_step_reading.hpp"
#include "quv_package/format.hpp"
#include "quv_package/package_codec.hpp"
#include "quv_package/package_view.hpp"
#include "quv_package/records.hpp"
#include "record_reading.hpp"
#include "utf8.hpp"

namespace quv_package {
namespace detail {
namespace {

namespace app = application_capnp;

// Every conversion below returns either its record or the first PackageError met while building
// it.
template <class T>
using Expected = std::expected<T, PackageError>;

using Span = std::span<const std::uint8_t>;

std::unexpected<PackageError> incompatible_header() {
  return std::unexpected(PackageError::invalid("incompatible package header"));
}

Expected<Segment> convert_segment(app::Segment::Reader reader, PackageConversion& conversion) {
  Segment segment;
  segment.address = reader.getAddress();
  segment.memory_size = reader.getMemorySize();
  const auto data = reader.getData();
  if (auto charged = conversion.budget.charge(data.size(), 1); !charged) {
    return std::unexpected(std::move(charged).error());
  }
  // Copying happens only when there is no message, as in read_tiles. There, each record carries
  // its own bytes.
  if (conversion.message != nullptr) {
    conversion.segment_data.push_back(conversion.message->in_source(data));
  } else {
    segment.data.assign(data.begin(), data.end());
  }
  // Flags are read last but cannot fail, so the segment's outcome depends only on the budget
  // charge.
  segment.flags = reader.getFlags();
  return segment;
}

// Reads the tile's scalar fields first, then its segment list. A failure in any segment fails the
// whole tile and discards the segments read so far.
Expected<TileImage> convert_tile(app::TileImage::Reader reader, PackageConversion& conversion) {
  TileImage tile;
  tile.physical_tile = reader.getPhysicalTile();
  tile.entry_point = reader.getEntryPoint();
  tile.command_address = reader.getCommandAddress();
  tile.diagnostic_address = reader.getDiagnosticAddress();
  const auto list = reader.getSegments();
  // A view keeps a span per segment beside the record; every read charges it, so that a view and
  // a copying read accept the same messages.
  if (auto charged = conversion.budget.charge_records<Span>(list.size()); !charged) {
    return std::unexpected(std::move(charged).error());
  }
  // The lambda captures conversion by reference, so every segment charges the same budget and
  // appends to the same segment_data.
  auto segments = read_list<Segment>(list, conversion.budget, [&](app::Segment::Reader segment) {
    return convert_segment(segment, conversion);
  });
  if (!segments) return std::unexpected(std::move(segments).error());
  tile.segments = std::move(*segments);
  return tile;
}

// Host slices and region slices are plain numbers. Their per-element conversions return values
// rather than Expected and charge nothing themselves.
HostSlice convert_host_slice(app::HostSlice::Reader reader) {
  return HostSlice{reader.getPage(), reader.getPageOffset(), reader.getFileOffset(),
                   reader.getSize()};
}

RegionSlice convert_region_slice(app::RegionSlice::Reader reader) {
  return RegionSlice{reader.getTile(), reader.getTileAddress(), reader.getFileOffset(),
                     reader.getSize()};
}

// Assigns the converted value to `field`, or passes the conversion's error on.
template <class T>
Expected<void> assign(T& field, Expected<T> converted) {
  // The error is moved out of converted, and field is left untouched on failure.
  if (!converted) return std::unexpected(std::move(converted).error());
  field = std::move(*converted);
  return {};
}

// Fills name, dtype, shape and slices in that order, each only while all earlier ones succeeded.
// The error returned is the first failure, and no later field is read or charged after it.
Expected<Binding> convert_binding(app::Binding::Reader reader, RecordBudget& budget) {
  Binding binding;
  // filled starts with the name's outcome; every later assign is guarded by it.
  Expected<void> filled = assign(binding.name, read_text(reader.getName(), budget));
  if (filled) filled = assign(binding.dtype, read_text(reader.getDtype(), budget));
  if (filled) filled = assign(binding.shape, read_numbers(reader.getShape(), budget));
  if (filled) {
    filled = assign(binding.slices,
                    read_list<RegionSlice>(reader.getSlices(), budget, convert_region_slice));
  }
  if (!filled) return std::unexpected(std::move(filled).error());
  return binding;
}

Expected<HostCall> convert_host_call(app::HostCall::Reader reader, RecordBudget& budget) {
  HostCall call;
  // The name is read first, but the scalar fields below are read whatever its outcome; on failure
  // they are discarded together with call.
  Expected<void> filled = assign(call.name, read_text(reader.getName(), budget));
  call.command = reader.getCommand();
  call.phases = reader.getPhases();
  call.invocations = reader.getInvocations();
  // Inputs, outputs and both batch-end lists follow in that order, so their failures are reported
  // in that order too.
  if (filled) filled = assign(call.inputs, convert_host_slices(reader.getInputs(), budget));
  if (filled) filled = assign(call.outputs, convert_host_slices(reader.getOutputs(), budget));
  if (filled) {
    filled = assign(call.input_batch_ends, read_numbers(reader.getInputBatchEnds(), budget));
  }
  if (filled) {
    filled = assign(call.output_batch_ends, read_numbers(reader.getOutputBatchEnds(), budget));
  }
  if (!filled) return std::unexpected(std::move(filled).error());
  return call;
}

// Only the name can fail. The command and external syncs are plain reads taken after the name
// succeeds.
Expected<EntryPoint> convert_entry_point(app::EntryPoint::Reader reader, RecordBudget& budget) {
  auto name = read_text(reader.getName(), budget);
  if (!name) return std::unexpected(std::move(name).error());
  return EntryPoint{std::move(*name), reader.getCommand(), reader.getExternalSyncs()};
}

// Same shape as the entry point: the name is read through the budget, and the address is a plain
// read.
Expected<DebugSymbol> convert_debug_symbol(app::DebugSymbol::Reader reader, RecordBudget& budget) {
  auto name = read_text(reader.getName(), budget);
  if (!name) return std::unexpected(std::move(name).error());
  return DebugSymbol{std::move(*name), reader.getAddress()};
}

// The scalar fields are set before the name, but the region is returned only if the name reads.
Expected<DebugRegion> convert_debug_region(app::DebugRegion::Reader reader, RecordBudget& budget) {
  DebugRegion region;
  region.physical_tile = reader.getPhysicalTile();
  region.address = reader.getAddress();
  region.size = reader.getSize();
  auto name = read_text(reader.getName(), budget);
  if (!name) return std::unexpected(std::move(name).error());
  region.name = std::move(*name);
  return region;
}

// The header names the target generation; the first field that differs ends the check.
Expected<void> check_header(app::Application::Reader root, RecordBudget& budget) {
  // The schema version is compared before the target text is read, so a wrong version fails
  // without the target being charged to the budget.
  if (root.getSchemaVersion() != package_schema_version) return incompatible_header();
  const auto target = read_text(root.getTarget(), budget);
  if (!target) return std::unexpected(target.error());
  // A mismatch in the target, the memory base or the memory size gives the same error, which does
  // not say which field differed.
  if (*target != package_target || root.getTileMemoryBase() != tile_memory_base ||
      root.getTileMemorySize() != tile_memory_size) {
    return incompatible_header();
  }
  return {};
}

// Binds a converter that takes the budget to the list reader of one record kind.
template <class Convert>
auto with_budget(RecordBudget& budget, Convert convert) {
  // Captures the budget by reference, so the callable must not outlive it. Each use here passes it
  // straight to read_list within the same call.
  return [&budget, convert](auto reader) { return convert(reader, budget); };
}

}  // namespace

// Checks the header before charging the Application record, so an incompatible package fails
// early. The compiler version is read before the record is built. The fields then follow in a
// fixed order that decides which error a message with several faults reports.
Expected<Application> convert_application(app::Application::Reader root,
                                          PackageConversion& conversion) {
  RecordBudget& budget = conversion.budget;
  if (auto header = check_header(root, budget); !header) return std::unexpected(header.error());
  // The root record itself is charged once, before any of its fields.
  if (auto charged = budget.charge_records<Application>(1); !charged) {
    return std::unexpected(std::move(charged).error());
  }
  auto compiler_version = read_text(root.getCompilerVersion(), budget);
  if (!compiler_version) return std::unexpected(std::move(compiler_version).error());
  Application application;
  application.compiler_version = std::move(*compiler_version);

  // Each field in turn; the first failing conversion ends the read.
  Expected<void> filled = assign(application.tiles, convert_tiles(root.getTiles(), conversion));
  // Only tiles take the whole conversion, because their segment data goes to segment_data. The
  // other lists need just the budget.
  if (filled) filled = assign(application.inputs, convert_bindings(root.getInputs(), budget));
  if (filled) filled = assign(application.outputs, convert_bindings(root.getOutputs(), budget));
  if (filled) filled = assign(application.weights, convert_bindings(root.getWeights(), budget));
  if (filled) {
    filled =
        assign(application.host_exchange, convert_host_exchange(root.getHostExchange(), budget));
  }
  if (filled) {
    filled = assign(application.entry_points,
                    read_list<EntryPoint>(root.getEntryPoints(), budget,
                                          with_budget(budget, convert_entry_point)));
  }
  // Device config writes are offset and value pairs copied directly; the per-element lambda cannot
  // fail.
  if (filled) {
    filled =
        assign(application.device_config_writes,
               read_list<DeviceConfigWrite>(
                   root.getDeviceConfigWrites(), budget, [](app::DeviceConfigWrite::Reader write) {
                     return DeviceConfigWrite{write.getOffset(), write.getValue()};
                   }));
  }
  // Profile plans come after the config writes and before the debug lists, so their errors are
  // reported in that order.
  if (filled) {
    filled =
        assign(application.profile_tiles, convert_profile_tiles(root.getProfileTiles(), budget));
  }
  if (filled) {
    filled = assign(application.debug_symbols,
                    read_list<DebugSymbol>(root.getDebugSymbols(), budget,
                                           with_budget(budget, convert_debug_symbol)));
  }
  if (filled) {
    filled = assign(application.debug_regions,
                    read_list<DebugRegion>(root.getDebugRegions(), budget,
                                           with_budget(budget, convert_debug_region)));
  }
  if (!filled) return std::unexpected(std::move(filled).error());
  return application;
}

// Charges one size_t per tile before reading any tile. A copying read is charged like a view,
// whose first-segment index holds one such entry per tile, so both reject the same messages.
Expected<std::vector<TileImage>> convert_tiles(capnp::List<app::TileImage>::Reader list,
                                               PackageConversion& conversion) {
  // A view also indexes each tile's first segment.
  if (auto charged = conversion.budget.charge_records<std::size_t>(list.size()); !charged) {
    return std::unexpected(std::move(charged).error());
  }
  // Each tile gets the same conversion, so segment spans from all tiles accumulate in one vector
  // in tile order.
  return read_list<TileImage>(list, conversion.budget, [&](app::TileImage::Reader tile) {
    return convert_tile(tile, conversion);
  });
}

Expected<std::vector<Binding>> convert_bindings(capnp::List<app::Binding>::Reader list,
                                                RecordBudget& budget) {
  return read_list<Binding>(list, budget, with_budget(budget, convert_binding));
}

// Reads the scalars first, then pages, attach order and calls in that order. The first failure
// stops the rest.
Expected<HostExchange> convert_host_exchange(app::HostExchange::Reader reader,
                                             RecordBudget& budget) {
  HostExchange host_exchange;
  host_exchange.startup_mark = reader.getStartupMark();
  host_exchange.command_page = reader.getCommandPage();
  host_exchange.command_offset = reader.getCommandOffset();
  Expected<void> filled =
      assign(host_exchange.pages,
             read_list<HostPage>(reader.getPages(), budget, [](app::HostPage::Reader page) {
               return HostPage{page.getIndex(), page.getSize()};
             }));
  // attach_order is read with read_numbers through the same budget as the pages before it.
  if (filled)
    filled = assign(host_exchange.attach_order, read_numbers(reader.getAttachOrder(), budget));
  if (filled) {
    filled = assign(
        host_exchange.calls,
        read_list<HostCall>(reader.getCalls(), budget, with_budget(budget, convert_host_call)));
  }
  if (!filled) return std::unexpected(std::move(filled).error());
  return host_exchange;
}

Expected<std::vector<HostSlice>> convert_host_slices(capnp::List<app::HostSlice>::Reader list,
                                                     RecordBudget& budget) {
  return read_list<HostSlice>(list, budget, convert_host_slice);
}

// Each plan reads its tile number, then converts its steps through the shared budget. A failing
// step fails its plan and with it the whole list.
Expected<std::vector<TileProfilePlan>> convert_profile_tiles(
    capnp::List<app::TileProfilePlan>::Reader list, RecordBudget& budget) {
  return read_list<TileProfilePlan>(
      list, budget, [&budget](app::TileProfilePlan::Reader plan) -> Expected<TileProfilePlan> {
        const std::uint32_t physical_tile = plan.getPhysicalTile();
        auto steps = read_list<ProfileStep>(plan.getSteps(), budget,
                                            with_budget(budget, convert_profile_step));
        if (!steps) return std::unexpected(std::move(steps).error());
        return TileProfilePlan{physical_tile, std::move(*steps)};
      });
}

}  // namespace detail

// Each public reader runs its conversion inside guard_capnp, so a read is guarded once at the
// outside. Its budget comes from budget_of_part for the part it is given rather than from a whole
// message.
std::expected<std::vector<TileImage>, PackageError> read_tiles(
    capnp::List<application_capnp::TileImage>::Reader list) {
  return detail::guard_capnp([&] {
    // No message is set, so each segment's data is copied into its record rather than kept as a
    // span.
    detail::PackageConversion conversion{detail::budget_of_part(list), nullptr, {}};
    return detail::convert_tiles(list, conversion);
  });
}

std::expected<std::vector<Binding>, PackageError> read_bindings(
    capnp::List<application_capnp::Binding>::Reader list) {
  return detail::guard_capnp([&] {
    auto budget = detail::budget_of_part(list);
    return detail::convert_bindings(list, budget);
  });
}

std::expected<HostExchange, PackageError> read_host_exchange(
    application_capnp::HostExchange::Reader reader) {
  return detail::guard_capnp([&] {
    auto budget = detail::budget_of_part(reader);
    return detail::convert_host_exchange(reader, budget);
  });
}

// Unlike the other public readers, this one uses neither a guard nor a budget and converts each
// element directly.
std::vector<HostSlice> read_host_slices(capnp::List<application_capnp::HostSlice>::Reader list) {
  // Host slices hold no pointers, so reading them cannot fail; the caller's list is the bound.
  std::vector<HostSlice> slices;
  // Reserving list.size() elements lets the loop fill the vector without reallocating.
  slices.reserve(list.size());
  for (const auto slice : list) slices.push_back(detail::convert_host_slice(slice));
  return slices;
}

std::expected<std::vector<TileProfilePlan>, PackageError> read_profile_tiles(
    capnp::List<application_capnp::TileProfilePlan>::Reader list) {
  return detail::guard_capnp([&] {
    auto budget = detail::budget_of_part(list);
    return detail::convert_profile_tiles(list, budget);
  });
}

}  // namespace quv_package
