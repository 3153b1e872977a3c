// The writing floor: generated builders filled straight from the raw arrays.
#include <cstring>
#include <span>
#include <string>

#include <capnp/message.h>

#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"
#include "quv_package/profile.capnp.h"
#include "raw_floor.hpp"
#include "raw_message_words.hpp"

namespace quv_package::bench {
namespace {

namespace app = application_capnp;
namespace prof = profile_capnp;

// Returns a reader that points into the string without copying. The capnp setter that receives it
// copies the text into the message. `index` must lie within `texts`, because operator[] does not
// check it.
capnp::Text::Reader text(const std::vector<std::string>& texts, std::uint32_t index) {
  const std::string& value = texts[index];
  return {value.c_str(), value.size()};
}

// The list must already be initialized with at least numbers.size() elements. Elements are set in
// order from index 0.
template <class List>
void fill_numbers(List list, std::span<const std::uint32_t> numbers) {
  for (unsigned i = 0; i < numbers.size(); ++i) list.set(i, numbers[i]);
}

// Fills a ProfileStep from one RawStep, and serves both the package's profile plans and the
// report's samples. Its metadata and activities are ranges into the shared arrays of `raw`. Each
// list is initialized with its range's count, then filled in order.
void build_step(prof::ProfileStep::Builder builder, const std::vector<std::string>& texts,
                const RawSteps& raw, const RawStep& step) {
  builder.setLocalIndex(step.local_index);
  builder.setPhase(step.phase);
  builder.setEpoch(step.epoch);
  builder.setOperation(text(texts, step.operation));
  // The stored integer is cast to the schema enum as it stands.
  builder.setKind(static_cast<prof::StepKind>(step.kind));
  builder.setKernel(text(texts, step.kernel));
  builder.setExchangeEventCycles(step.exchange_event_cycles);
  auto metadata = builder.initMetadata(step.metadata.count);
  unsigned i = 0;
  for (const RawMetadata& entry : in_range(raw.metadata, step.metadata)) {
    metadata[i].setName(text(texts, entry.name));
    metadata[i++].setValue(text(texts, entry.value));
  }
  auto activities = builder.initExchangeActivities(step.activities.count);
  i = 0;
  for (const RawActivity& activity : in_range(raw.activities, step.activities)) {
    auto element = activities[i++];
    element.setKind(static_cast<prof::ExchangeActivityKind>(activity.kind));
    element.setStartCycle(activity.start_cycle);
    element.setEndCycle(activity.end_cycle);
    element.setFanout(activity.fanout);
    element.setPaired(activity.paired);
  }
}

// The list was sized from package.tiles. Each tile's segments are `count` consecutive entries from
// `first`, read at the same index from the parallel arrays segments and segment_data.
void build_tiles(capnp::List<app::TileImage>::Builder list, const RawPackage& package) {
  for (unsigned t = 0; t < list.size(); ++t) {
    const RawTile& tile = package.tiles[t];
    auto builder = list[t];
    builder.setPhysicalTile(tile.physical_tile);
    builder.setEntryPoint(tile.entry_point);
    builder.setCommandAddress(tile.command_address);
    builder.setDiagnosticAddress(tile.diagnostic_address);
    auto segments = builder.initSegments(tile.segments.count);
    for (unsigned s = 0; s < tile.segments.count; ++s) {
      const RawSegment& segment = package.segments[tile.segments.first + s];
      const auto& data = package.segment_data[tile.segments.first + s];
      auto element = segments[s];
      element.setAddress(segment.address);
      element.setMemorySize(segment.memory_size);
      // The reader views the raw bytes, and the setter copies them into the message.
      element.setData(capnp::Data::Reader(data.data(), data.size()));
      element.setFlags(segment.flags);
    }
  }
}

// All bindings sit in one array, and `first` offsets into it, so list[b] takes
// package.bindings[first + b].
void build_bindings(capnp::List<app::Binding>::Builder list, const RawPackage& package,
                    std::uint32_t first) {
  for (unsigned b = 0; b < list.size(); ++b) {
    const RawBinding& binding = package.bindings[first + b];
    auto builder = list[b];
    builder.setName(text(package.texts, binding.name));
    builder.setDtype(text(package.texts, binding.dtype));
    fill_numbers(builder.initShape(binding.shape.count),
                 in_range(package.shape_dims, binding.shape));
    auto slices = builder.initSlices(binding.slices.count);
    unsigned i = 0;
    for (const RawRegionSlice& slice : in_range(package.region_slices, binding.slices)) {
      auto element = slices[i++];
      element.setTile(slice.tile);
      element.setTileAddress(slice.tile_address);
      element.setFileOffset(slice.file_offset);
      element.setSize(slice.size);
    }
  }
}

// The list must have been initialized with range.count elements, as build_host_exchange does for
// every call.
void build_host_slices(capnp::List<app::HostSlice>::Builder list, const RawPackage& package,
                       Range range) {
  unsigned i = 0;
  for (const RawHostSlice& slice : in_range(package.host_slices, range)) {
    auto element = list[i++];
    element.setPage(slice.page);
    element.setPageOffset(slice.page_offset);
    element.setFileOffset(slice.file_offset);
    element.setSize(slice.size);
  }
}

void build_host_exchange(app::HostExchange::Builder builder, const RawPackage& package) {
  builder.setStartupMark(package.startup_mark);
  builder.setCommandPage(package.command_page);
  builder.setCommandOffset(package.command_offset);
  // Sizes are narrowed to unsigned, the count type that capnp's init calls take.
  auto pages = builder.initPages(static_cast<unsigned>(package.host_pages.size()));
  for (unsigned i = 0; i < pages.size(); ++i) {
    pages[i].setIndex(package.host_pages[i].index);
    pages[i].setSize(package.host_pages[i].size);
  }
  fill_numbers(builder.initAttachOrder(static_cast<unsigned>(package.attach_order.size())),
               package.attach_order);
  auto calls = builder.initCalls(static_cast<unsigned>(package.host_calls.size()));
  for (unsigned c = 0; c < calls.size(); ++c) {
    const RawHostCall& call = package.host_calls[c];
    auto element = calls[c];
    element.setName(text(package.texts, call.name));
    element.setCommand(call.command);
    element.setPhases(call.phases);
    element.setInvocations(call.invocations);
    // Input and output batch ends share the batch_ends array, and each call names its own two
    // ranges.
    fill_numbers(element.initInputBatchEnds(call.input_batch_ends.count),
                 in_range(package.batch_ends, call.input_batch_ends));
    fill_numbers(element.initOutputBatchEnds(call.output_batch_ends.count),
                 in_range(package.batch_ends, call.output_batch_ends));
    build_host_slices(element.initInputs(call.inputs.count), package, call.inputs);
    build_host_slices(element.initOutputs(call.outputs.count), package, call.outputs);
  }
}

void build_application(app::Application::Builder root, const RawPackage& package) {
  // The fixed header fields come from the library's format constants, not from the raw arrays,
  // just as the library writes them.
  root.setSchemaVersion(package_schema_version);
  root.setCompilerVersion(text(package.texts, package.compiler_version));
  root.setTarget(capnp::Text::Reader(package_target.data(), package_target.size()));
  root.setTileMemoryBase(tile_memory_base);
  root.setTileMemorySize(tile_memory_size);
  build_tiles(root.initTiles(static_cast<unsigned>(package.tiles.size())), package);
  // The bindings array holds inputs, then outputs, then weights. With 2 inputs, 3 outputs and 10
  // bindings, inputs are 0–1, outputs 2–4, and weights are the 5 bindings from index 5.
  const auto binding_count = static_cast<std::uint32_t>(package.bindings.size());
  const std::uint32_t weights_first = package.input_count + package.output_count;
  build_bindings(root.initInputs(package.input_count), package, 0);
  build_bindings(root.initOutputs(package.output_count), package, package.input_count);
  build_bindings(root.initWeights(binding_count - weights_first), package, weights_first);
  build_host_exchange(root.initHostExchange(), package);
  auto entries = root.initEntryPoints(static_cast<unsigned>(package.entry_points.size()));
  for (unsigned i = 0; i < entries.size(); ++i) {
    entries[i].setName(text(package.texts, package.entry_points[i].name));
    entries[i].setCommand(package.entry_points[i].command);
    entries[i].setExternalSyncs(package.entry_points[i].external_syncs);
  }
  auto writes = root.initDeviceConfigWrites(static_cast<unsigned>(package.config_writes.size()));
  for (unsigned i = 0; i < writes.size(); ++i) {
    writes[i].setOffset(package.config_writes[i].offset);
    writes[i].setValue(package.config_writes[i].value);
  }
  auto plans = root.initProfileTiles(static_cast<unsigned>(package.plans.size()));
  for (unsigned p = 0; p < plans.size(); ++p) {
    const RawPlan& plan = package.plans[p];
    plans[p].setPhysicalTile(plan.physical_tile);
    auto steps = plans[p].initSteps(plan.steps.count);
    unsigned i = 0;
    // A plan's steps are a range within package.steps.steps. build_step reads each step's metadata
    // and activities from the same package.steps.
    for (const RawStep& step : in_range(package.steps.steps, plan.steps)) {
      build_step(steps[i++], package.texts, package.steps, step);
    }
  }
  auto symbols = root.initDebugSymbols(static_cast<unsigned>(package.debug_symbols.size()));
  for (unsigned i = 0; i < symbols.size(); ++i) {
    symbols[i].setName(text(package.texts, package.debug_symbols[i].name));
    symbols[i].setAddress(package.debug_symbols[i].address);
  }
  auto regions = root.initDebugRegions(static_cast<unsigned>(package.debug_regions.size()));
  for (unsigned i = 0; i < regions.size(); ++i) {
    const RawDebugRegion& region = package.debug_regions[i];
    regions[i].setPhysicalTile(region.physical_tile);
    regions[i].setAddress(region.address);
    regions[i].setSize(region.size);
    regions[i].setName(text(package.texts, region.name));
  }
}

// Builds the message as one segment of `words` words right behind its one-segment table in
// `sink`, zeroed first as the builder requires.
template <class Root, class Fill>
void build_framed(std::vector<std::uint8_t>& sink, std::uint64_t words, Fill&& fill) {
  // The message starts at the current end of sink, so anything already in sink stays in front of
  // it.
  const std::size_t table = sink.size();
  // Adds 8 bytes of segment table plus the segment. For 100 words, sink grows by 8 + 800 = 808
  // bytes.
  sink.resize(table + 8 + words * 8);
  // The segment table stores sizes as 32-bit words, hence the narrowing.
  const auto segment_words = static_cast<std::uint32_t>(words);
  // Only the second table word, the segment's size in words, is written. The first word holds the
  // segment count minus one, which is 0 for a single segment and already zero from the resize.
  std::memcpy(sink.data() + table + 4, &segment_words, sizeof segment_words);
  // The builder writes straight into sink's bytes, so sink must not be resized while the message
  // is being filled.
  capnp::FlatMessageBuilder message(
      kj::arrayPtr(reinterpret_cast<capnp::word*>(sink.data() + table + 8), words));
  fill(message.initRoot<Root>());
  // requireFilled fails unless the fill used exactly `words` words. raw_package_words and
  // raw_profile_words must therefore count the message exactly.
  message.requireFilled();
}

}  // namespace

void build_raw_package(const RawPackage& package, std::vector<std::uint8_t>& sink) {
  // The word count is computed from the raw arrays before filling, because the single segment must
  // be sized up front.
  build_framed<app::Application>(
      sink, raw_package_words(package),
      [&](app::Application::Builder root) { build_application(root, package); });
}

void build_raw_profile(const RawProfile& profile, std::vector<std::uint8_t>& sink) {
  build_framed<prof::Profile>(sink, raw_profile_words(profile), [&](prof::Profile::Builder root) {
    // The schema version is the library's constant, and the clock comes from the raw profile.
    root.setSchemaVersion(profile_schema_version);
    root.setClockHz(profile.clock_hz);
    auto tiles = root.initTiles(static_cast<unsigned>(profile.tiles.size()));
    for (unsigned t = 0; t < tiles.size(); ++t) {
      const RawTileProfile& tile = profile.tiles[t];
      tiles[t].setPhysicalTile(tile.physical_tile);
      auto samples = tiles[t].initSamples(tile.samples.count);
      unsigned i = 0;
      for (const RawSample& sample : in_range(profile.samples, tile.samples)) {
        auto element = samples[i++];
        element.setStartCycle(sample.start_cycle);
        element.setEndCycle(sample.end_cycle);
        // Each sample names its step by index into profile.steps.steps, and the step's metadata
        // and activities come from the same profile.steps.
        build_step(element.initStep(), profile.texts, profile.steps,
                   profile.steps.steps[sample.step]);
      }
    }
  });
}

}  // namespace quv_package::bench
