// The reading floor: every field visited once with the generated readers, texts and data copied
// into owned strings and vectors, everything else appended to the raw arrays.
#include <cstring>
#include <string>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/array.h>

#include "quv_package/application.capnp.h"
#include "quv_package/capnp_options.hpp"
#include "quv_package/format.hpp"
#include "quv_package/profile.capnp.h"
#include "raw_floor.hpp"

namespace quv_package::bench {
namespace {

namespace app = application_capnp;
namespace prof = profile_capnp;

// Gives the index the next appended element will get. Callers take it before appending to start a
// Range, so each Range.first equals the array's size at that moment.
template <class Vector>
std::uint32_t next_index(const Vector& elements) {
  return static_cast<std::uint32_t>(elements.size());
}

// Appends a copy of the text, without its NUL, to the pool and returns its index. Equal texts are
// never merged, so the pool grows by one entry for every text field read.
std::uint32_t copy_text(std::vector<std::string>& texts, capnp::Text::Reader text) {
  texts.emplace_back(text.cStr(), text.size());
  return next_index(texts) - 1;
}

// Appends every number of a 32-bit list and returns the range they occupy: with 5 numbers already
// stored and a list of 3, the range is first 5, count 3.
template <class List>
Range copy_numbers(std::vector<std::uint32_t>& numbers, List list) {
  const Range range{next_index(numbers), list.size()};
  for (const std::uint32_t number : list) numbers.push_back(number);
  return range;
}

// Parses the message at the start of `source` in place, or from an aligned copy when `source` is
// misaligned, and hands its root to `visit`.
template <class Root, class Visit>
auto read_framed(std::span<const std::uint8_t> source, Visit&& visit) {
  // Only whole words are used; a trailing partial word is dropped.
  const std::size_t word_count = source.size() / sizeof(capnp::word);
  // It is declared outside the branch so that an aligned copy outlives the message reader that
  // points into it.
  kj::Array<capnp::word> copy;
  const auto* words = reinterpret_cast<const capnp::word*>(source.data());
  // Words can be read in place only when the source is word-aligned; otherwise they are copied
  // into a fresh aligned heap array first.
  if (reinterpret_cast<std::uintptr_t>(source.data()) % alignof(capnp::word) != 0) {
    copy = kj::heapArray<capnp::word>(word_count);
    std::memcpy(copy.begin(), source.data(), word_count * sizeof(capnp::word));
    words = copy.begin();
  }
  capnp::FlatArrayMessageReader message(kj::arrayPtr(words, word_count), capnp_reader_options());
  // The message and any copy are destroyed when this returns, so `visit` must copy out everything
  // it keeps; the visitors here return only owned strings and vectors.
  return visit(message.getRoot<Root>());
}

// Appends one step, with its texts, metadata and activities, to the shared arrays and returns the
// step's index. Designated initializers are evaluated in order, so the operation text lands in the
// pool before the kernel text.
std::uint32_t read_step(prof::ProfileStep::Reader reader, std::vector<std::string>& texts,
                        RawSteps& raw) {
  RawStep step{.local_index = reader.getLocalIndex(),
               .phase = reader.getPhase(),
               .epoch = reader.getEpoch(),
               .operation = copy_text(texts, reader.getOperation()),
               .kind = static_cast<std::uint16_t>(reader.getKind()),
               .kernel = copy_text(texts, reader.getKernel()),
               .exchange_event_cycles = reader.getExchangeEventCycles()};
  const auto metadata = reader.getMetadata();
  // The range starts at the current end of the metadata array, and the loop below fills it
  // contiguously.
  step.metadata = {next_index(raw.metadata), metadata.size()};
  for (const auto entry : metadata) {
    // Copying the name first keeps each entry's pool order as name, then value.
    const std::uint32_t name = copy_text(texts, entry.getName());
    raw.metadata.push_back(RawMetadata{name, copy_text(texts, entry.getValue())});
  }
  const auto activities = reader.getExchangeActivities();
  step.activities = {next_index(raw.activities), activities.size()};
  for (const auto activity : activities) {
    raw.activities.push_back(RawActivity{.fanout = activity.getFanout(),
                                         .paired = activity.getPaired(),
                                         .kind = static_cast<std::uint16_t>(activity.getKind()),
                                         .start_cycle = activity.getStartCycle(),
                                         .end_cycle = activity.getEndCycle()});
  }
  // Only this function appends to raw.steps, so steps read one after another get consecutive
  // indices, which the plan ranges rely on.
  raw.steps.push_back(step);
  return next_index(raw.steps) - 1;
}

// segment_data gets exactly one entry for each pushed segment, which keeps it index-parallel to
// segments.
void read_tiles(capnp::List<app::TileImage>::Reader list, RawPackage& package) {
  package.tiles.reserve(list.size());
  for (const auto tile : list) {
    const auto segments = tile.getSegments();
    package.tiles.push_back(RawTile{.physical_tile = tile.getPhysicalTile(),
                                    .entry_point = tile.getEntryPoint(),
                                    .command_address = tile.getCommandAddress(),
                                    .diagnostic_address = tile.getDiagnosticAddress(),
                                    .segments = {next_index(package.segments), segments.size()}});
    for (const auto segment : segments) {
      package.segments.push_back(RawSegment{.address = segment.getAddress(),
                                            .memory_size = segment.getMemorySize(),
                                            .flags = segment.getFlags()});
      const auto data = segment.getData();
      package.segment_data.emplace_back(data.begin(), data.end());
    }
  }
}

// Appends one list of bindings and returns its length. The application reader stores that length
// for inputs and outputs, and leaves the weights count implicit as whatever follows them.
std::uint32_t read_bindings(capnp::List<app::Binding>::Reader list, RawPackage& package) {
  for (const auto binding : list) {
    const std::uint32_t name = copy_text(package.texts, binding.getName());
    const std::uint32_t dtype = copy_text(package.texts, binding.getDtype());
    const Range shape = copy_numbers(package.shape_dims, binding.getShape());
    const auto slices = binding.getSlices();
    package.bindings.push_back(
        RawBinding{name, dtype, shape, {next_index(package.region_slices), slices.size()}});
    for (const auto slice : slices) {
      package.region_slices.push_back(RawRegionSlice{slice.getTile(), slice.getTileAddress(),
                                                     slice.getFileOffset(), slice.getSize()});
    }
  }
  return list.size();
}

Range read_host_slices(capnp::List<app::HostSlice>::Reader list, RawPackage& package) {
  // A call's inputs and then its outputs are read back to back, so each call's two ranges sit next
  // to each other in host_slices.
  const Range range{next_index(package.host_slices), list.size()};
  for (const auto slice : list) {
    package.host_slices.push_back(RawHostSlice{slice.getPage(), slice.getPageOffset(),
                                               slice.getFileOffset(), slice.getSize()});
  }
  return range;
}

void read_host_exchange(app::HostExchange::Reader reader, RawPackage& package) {
  package.startup_mark = reader.getStartupMark();
  package.command_page = reader.getCommandPage();
  package.command_offset = reader.getCommandOffset();
  for (const auto page : reader.getPages()) {
    package.host_pages.push_back(RawHostPage{page.getIndex(), page.getSize()});
  }
  // The returned range is not kept, because attach_order holds only this one list and its whole
  // vector is the range.
  copy_numbers(package.attach_order, reader.getAttachOrder());
  const auto calls = reader.getCalls();
  package.host_calls.reserve(calls.size());
  for (const auto call : calls) {
    // The fields are filled in separate statements so that input slices come before output slices,
    // and input batch ends come before output batch ends in the shared batch_ends array.
    RawHostCall raw{.name = copy_text(package.texts, call.getName()),
                    .command = call.getCommand(),
                    .phases = call.getPhases()};
    raw.inputs = read_host_slices(call.getInputs(), package);
    raw.outputs = read_host_slices(call.getOutputs(), package);
    raw.invocations = call.getInvocations();
    raw.input_batch_ends = copy_numbers(package.batch_ends, call.getInputBatchEnds());
    raw.output_batch_ends = copy_numbers(package.batch_ends, call.getOutputBatchEnds());
    package.host_calls.push_back(raw);
  }
}

// Visits the root in schema order. The read_bindings calls must stay in the order inputs, outputs,
// weights, because that is the layout of `bindings` that the stored counts describe.
RawPackage read_application(app::Application::Reader root) {
  RawPackage package;
  // The header is visited like every other field; the floor does not judge it.
  (void)root.getSchemaVersion();
  package.compiler_version = copy_text(package.texts, root.getCompilerVersion());
  // The target is copied as part of the visit, but its index is discarded because the raw arrays
  // keep no field for it.
  copy_text(package.texts, root.getTarget());
  (void)root.getTileMemoryBase();
  (void)root.getTileMemorySize();
  read_tiles(root.getTiles(), package);
  package.input_count = read_bindings(root.getInputs(), package);
  package.output_count = read_bindings(root.getOutputs(), package);
  read_bindings(root.getWeights(), package);
  read_host_exchange(root.getHostExchange(), package);
  for (const auto entry : root.getEntryPoints()) {
    package.entry_points.push_back(RawEntryPoint{copy_text(package.texts, entry.getName()),
                                                 entry.getCommand(), entry.getExternalSyncs()});
  }
  for (const auto write : root.getDeviceConfigWrites()) {
    package.config_writes.push_back(RawConfigWrite{write.getOffset(), write.getValue()});
  }
  const auto plans = root.getProfileTiles();
  package.plans.reserve(plans.size());
  for (const auto plan : plans) {
    const auto steps = plan.getSteps();
    package.plans.push_back(
        RawPlan{plan.getPhysicalTile(), {next_index(package.steps.steps), steps.size()}});
    // The returned step indices are not needed, because the plan's range was recorded before these
    // appends and they fill it in order.
    for (const auto step : steps) read_step(step, package.texts, package.steps);
  }
  for (const auto symbol : root.getDebugSymbols()) {
    package.debug_symbols.push_back(
        RawDebugSymbol{copy_text(package.texts, symbol.getName()), symbol.getAddress()});
  }
  for (const auto region : root.getDebugRegions()) {
    package.debug_regions.push_back(RawDebugRegion{region.getPhysicalTile(), region.getAddress(),
                                                   region.getSize(),
                                                   copy_text(package.texts, region.getName())});
  }
  return package;
}

// Each sample's step is read afresh, so steps.steps gets one entry per sample and every sample
// points at a step of its own, even when steps repeat.
RawProfile read_profile(prof::Profile::Reader root) {
  RawProfile profile;
  (void)root.getSchemaVersion();
  profile.clock_hz = root.getClockHz();
  const auto tiles = root.getTiles();
  profile.tiles.reserve(tiles.size());
  for (const auto tile : tiles) {
    const auto samples = tile.getSamples();
    profile.tiles.push_back(
        RawTileProfile{tile.getPhysicalTile(), {next_index(profile.samples), samples.size()}});
    for (const auto sample : samples) {
      const std::uint32_t step = read_step(sample.getStep(), profile.texts, profile.steps);
      profile.samples.push_back(RawSample{step, sample.getStartCycle(), sample.getEndCycle()});
    }
  }
  return profile;
}

}  // namespace

// Parses the source as an application message and returns fully owned raw arrays.
RawPackage read_raw_package(std::span<const std::uint8_t> source) {
  return read_framed<app::Application>(source, read_application);
}

RawProfile read_raw_profile(std::span<const std::uint8_t> source) {
  return read_framed<prof::Profile>(source, read_profile);
}

}  // namespace quv_package::bench
