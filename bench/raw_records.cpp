/*
 * Turns the raw arrays into the library's records by resolving every text index into a copied
 * string and every range into an owned vector. to_application walks tiles, bindings, host
 * exchange, entry points, config writes, plans and debug entries in turn, and to_report does the
 * same for a profile's tiles and samples; both use to_step for profile steps. Nothing is checked
 * here: text indices and ranges must lie inside their arrays, segment_data must be index-parallel
 * to segments, and bindings must be laid out as inputs, then outputs, then weights.
 */
#include "raw_records.hpp"

#include <span>
#include <string>
#include <vector>

namespace quv_package::bench {
namespace {

// Copies the covered elements into a new vector, so the record owns them.
template <class Element>
std::vector<Element> copy_range(const std::vector<Element>& elements, Range range) {
  const auto part = in_range(elements, range);
  return {part.begin(), part.end()};
}

// Builds a record step by looking up its texts and copying its metadata and activities from the
// shared arrays. Kinds are cast from their stored 16-bit values straight to the record enums.
ProfileStep to_step(const std::vector<std::string>& texts, const RawSteps& raw,
                    const RawStep& step) {
  ProfileStep record{.local_index = step.local_index,
                     .phase = step.phase,
                     .epoch = step.epoch,
                     .operation = texts[step.operation],
                     .kind = static_cast<StepKind>(step.kind),
                     .kernel = texts[step.kernel],
                     .exchange_event_cycles = step.exchange_event_cycles};
  record.metadata.reserve(step.metadata.count);
  for (const RawMetadata& entry : in_range(raw.metadata, step.metadata)) {
    record.metadata.push_back(ProfileMetadata{texts[entry.name], texts[entry.value]});
  }
  record.exchange_activities.reserve(step.activities.count);
  for (const RawActivity& activity : in_range(raw.activities, step.activities)) {
    record.exchange_activities.push_back(
        ProfileExchangeActivity{.fanout = activity.fanout,
                                .paired = activity.paired,
                                .kind = static_cast<ExchangeActivityKind>(activity.kind),
                                .start_cycle = activity.start_cycle,
                                .end_cycle = activity.end_cycle});
  }
  return record;
}

// Converts one Range of host_slices; it is called separately for a call's inputs and for its
// outputs.
std::vector<HostSlice> to_host_slices(const RawPackage& package, Range range) {
  std::vector<HostSlice> slices;
  slices.reserve(range.count);
  for (const RawHostSlice& slice : in_range(package.host_slices, range)) {
    slices.push_back(HostSlice{slice.page, slice.page_offset, slice.file_offset, slice.size});
  }
  return slices;
}

// Takes a first and count pair rather than a Range field, because the three binding groups are
// recovered from input_count and output_count.
std::vector<Binding> to_bindings(const RawPackage& package, std::uint32_t first,
                                 std::uint32_t count) {
  std::vector<Binding> bindings;
  bindings.reserve(count);
  for (const RawBinding& raw : in_range(package.bindings, {first, count})) {
    Binding binding{.name = package.texts[raw.name],
                    .dtype = package.texts[raw.dtype],
                    .shape = copy_range(package.shape_dims, raw.shape)};
    binding.slices.reserve(raw.slices.count);
    for (const RawRegionSlice& slice : in_range(package.region_slices, raw.slices)) {
      binding.slices.push_back(
          RegionSlice{slice.tile, slice.tile_address, slice.file_offset, slice.size});
    }
    bindings.push_back(std::move(binding));
  }
  return bindings;
}

HostExchange to_host_exchange(const RawPackage& package) {
  // attach_order is copied whole, because the raw package holds only that one list.
  HostExchange exchange{.startup_mark = package.startup_mark,
                        .command_page = package.command_page,
                        .command_offset = package.command_offset,
                        .attach_order = package.attach_order};
  for (const RawHostPage& page : package.host_pages) {
    exchange.pages.push_back(HostPage{page.index, page.size});
  }
  exchange.calls.reserve(package.host_calls.size());
  for (const RawHostCall& call : package.host_calls) {
    exchange.calls.push_back(
        HostCall{.name = package.texts[call.name],
                 .command = call.command,
                 .phases = call.phases,
                 .inputs = to_host_slices(package, call.inputs),
                 .outputs = to_host_slices(package, call.outputs),
                 .invocations = call.invocations,
                 .input_batch_ends = copy_range(package.batch_ends, call.input_batch_ends),
                 .output_batch_ends = copy_range(package.batch_ends, call.output_batch_ends)});
  }
  return exchange;
}

}  // namespace

Application to_application(const RawPackage& package) {
  Application application{.compiler_version = package.texts[package.compiler_version]};
  application.tiles.reserve(package.tiles.size());
  for (const RawTile& tile : package.tiles) {
    TileImage image{.physical_tile = tile.physical_tile,
                    .entry_point = tile.entry_point,
                    .command_address = tile.command_address,
                    .diagnostic_address = tile.diagnostic_address};
    image.segments.reserve(tile.segments.count);
    // This is an index loop rather than in_range because the same index s also picks the segment's
    // bytes from segment_data: a range with first 4 and count 2 takes segments 4 and 5 together
    // with data 4 and 5.
    for (std::uint32_t s = tile.segments.first; s < tile.segments.first + tile.segments.count;
         ++s) {
      const RawSegment& segment = package.segments[s];
      image.segments.push_back(
          Segment{segment.address, segment.memory_size, package.segment_data[s], segment.flags});
    }
    application.tiles.push_back(std::move(image));
  }
  const auto binding_count = static_cast<std::uint32_t>(package.bindings.size());
  // Weights begin after the inputs and outputs and take the rest: with 10 bindings, 3 inputs and 2
  // outputs, the weights are bindings 5 to 9. The two counts must not sum to more than the binding
  // count.
  const std::uint32_t weights_first = package.input_count + package.output_count;
  application.inputs = to_bindings(package, 0, package.input_count);
  application.outputs = to_bindings(package, package.input_count, package.output_count);
  application.weights = to_bindings(package, weights_first, binding_count - weights_first);
  application.host_exchange = to_host_exchange(package);
  for (const RawEntryPoint& entry : package.entry_points) {
    application.entry_points.push_back(
        EntryPoint{package.texts[entry.name], entry.command, entry.external_syncs});
  }
  for (const RawConfigWrite& write : package.config_writes) {
    application.device_config_writes.push_back(DeviceConfigWrite{write.offset, write.value});
  }
  application.profile_tiles.reserve(package.plans.size());
  for (const RawPlan& plan : package.plans) {
    // Each plan's steps are its range of the shared steps.steps, converted in order.
    TileProfilePlan record{.physical_tile = plan.physical_tile};
    record.steps.reserve(plan.steps.count);
    for (const RawStep& step : in_range(package.steps.steps, plan.steps)) {
      record.steps.push_back(to_step(package.texts, package.steps, step));
    }
    application.profile_tiles.push_back(std::move(record));
  }
  for (const RawDebugSymbol& symbol : package.debug_symbols) {
    application.debug_symbols.push_back(DebugSymbol{package.texts[symbol.name], symbol.address});
  }
  for (const RawDebugRegion& region : package.debug_regions) {
    application.debug_regions.push_back(
        DebugRegion{region.physical_tile, region.address, region.size, package.texts[region.name]});
  }
  return application;
}

ProfileReport to_report(const RawProfile& profile) {
  // The clock rate passes through unchanged; everything else comes from the tiles and their sample
  // ranges.
  ProfileReport report{.clock_hz = profile.clock_hz};
  report.tiles.reserve(profile.tiles.size());
  for (const RawTileProfile& tile : profile.tiles) {
    TileProfile record{.physical_tile = tile.physical_tile};
    record.samples.reserve(tile.samples.count);
    for (const RawSample& sample : in_range(profile.samples, tile.samples)) {
      record.samples.push_back(
          CycleSample{to_step(profile.texts, profile.steps, profile.steps.steps[sample.step]),
                      sample.start_cycle, sample.end_cycle});
    }
    report.tiles.push_back(std::move(record));
  }
  return report;
}

}  // namespace quv_package::bench
