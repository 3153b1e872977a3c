/*
 * Builds the benchmark workloads in memory from their size structs alone. generate fills a
 * RawPackage through the add_* helpers. Each helper appends to the package's flat arrays and
 * refers to earlier records by Ranges, whose first index is the array's size at the time, so the
 * helpers must run in the order generate calls them. Segment bytes come from a seeded mixer, so
 * equal sizes give equal packages. For the metadata-heavy size, add_profile runs last: it adds the
 * profile.cycles output over the plans already present, fills the runtime output buffer with
 * counters, and copies texts and steps into the matching profile report.
 */
#include "generator.hpp"

#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quv_package/format.hpp"

namespace quv_package::bench {
namespace {

// Name of the binding whose image holds the cycle counters.
constexpr std::string_view cycles_output = "profile.cycles";
// Width of one uint32 counter in the runtime output; add_profile copies exactly this many bytes of
// each value.
constexpr std::uint32_t counter_bytes = 4;

// Small segments: each one owns a 256-byte stride of tile memory and fills half of it.
constexpr std::uint32_t small_segment_stride = 0x100;
// Half the stride is declared as memory and half of that (0x40 bytes) carries data, so one
// segment's data never reaches the next segment's address.
constexpr std::uint32_t small_segment_memory = 0x80;
constexpr std::uint32_t small_segment_data = 0x40;

// Each output slice is 64 bytes, which add_output declares as 32 float16 values.
constexpr std::uint32_t output_slice_bytes = 64;
constexpr std::uint32_t host_page_count = 16;
// One MiB per host page; a page offset of s * 4096 stays inside it for s below 256.
constexpr std::uint64_t host_page_bytes = 1 << 20;
constexpr std::uint64_t host_slice_bytes = 4096;
// A batch end is recorded every 8 host slices, plus one at the end of each direction.
constexpr std::uint32_t host_batch_slices = 8;
constexpr std::uint32_t metadata_per_step = 2;
constexpr std::uint32_t activities_per_step = 2;
constexpr std::uint32_t distinct_kernels = 8;

// Deterministic bytes for segment contents; the seed decides the stream.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  // Advances the state by a fixed increment and mixes it with shifts and multiplies; the same seed
  // always yields the same sequence.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
  }

 private:
  std::uint64_t state_;
};

// Fills the buffer one 64-bit word at a time, and the last copy is clipped to the bytes left: a
// count of 10 takes one full word and 2 bytes of the next.
std::vector<std::uint8_t> pseudo_random_bytes(std::size_t count, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(count);
  SplitMix64 random(seed);
  for (std::size_t at = 0; at < count; at += sizeof(std::uint64_t)) {
    const std::uint64_t word = random.next();
    std::memcpy(bytes.data() + at, &word, std::min(sizeof word, count - at));
  }
  return bytes;
}

// Appends without deduplication and returns the new text's index, so equal strings added twice get
// two indices.
std::uint32_t add_text(RawPackage& package, std::string text) {
  package.texts.push_back(std::move(text));
  return static_cast<std::uint32_t>(package.texts.size() - 1);
}

// The index the next pushed record will get, narrowed to uint32; callers take it before pushing so
// that it becomes a Range's first element.
std::uint32_t next_index(std::size_t size) {
  return static_cast<std::uint32_t>(size);
}

// Must run before the tile's segments are pushed, because the tile's segment range starts at the
// current segments size.
void add_tile(RawPackage& package, std::uint32_t physical_tile, std::uint32_t segment_count) {
  package.tiles.push_back(RawTile{
      .physical_tile = physical_tile,
      .entry_point = tile_memory_base,
      .command_address = tile_memory_base + 0x100,
      .diagnostic_address = tile_memory_base + 0x200,
      .segments = {next_index(package.segments.size()), segment_count},
  });
}

// Segment k sits at base + k * 0x100, so 32 segments span 0x2000 bytes, and flags cycle 0 to 3.
// The seed puts the tile in the high 32 bits and k in the low ones, so tile 2, segment 5 uses seed
// 0x200000005, and no two segments share a stream.
void add_small_segments(RawPackage& package, std::uint32_t physical_tile, std::uint32_t count) {
  add_tile(package, physical_tile, count);
  for (std::uint32_t k = 0; k < count; ++k) {
    package.segments.push_back(RawSegment{.address = tile_memory_base + k * small_segment_stride,
                                          .memory_size = small_segment_memory,
                                          .flags = k % 4});
    package.segment_data.push_back(
        pseudo_random_bytes(small_segment_data, std::uint64_t{physical_tile} << 32U | k));
  }
}

// One output of `slice_count` equal slices spread over the tiles, image bytes in slice order.
void add_output(RawPackage& package, std::string name, std::uint32_t slice_count,
                std::uint32_t first_tile, std::uint32_t tile_count) {
  const std::uint32_t name_index = add_text(package, std::move(name));
  // The dtype text is appended again for every output rather than shared.
  const std::uint32_t dtype = add_text(package, "float16");
  // Two dims: slice_count rows of 32 float16 values, one 64-byte slice per row.
  const std::uint32_t first_dim = next_index(package.shape_dims.size());
  package.shape_dims.insert(package.shape_dims.end(), {slice_count, output_slice_bytes / 2});
  const std::uint32_t first_slice = next_index(package.region_slices.size());
  // Slice j goes to tile (first_tile + j) mod tile_count, so output i starts on tile i and wraps
  // around. Tile addresses repeat every 256 slices (256 * 64 = 16 KiB), while file offsets keep
  // growing as j * 64.
  for (std::uint32_t j = 0; j < slice_count; ++j) {
    package.region_slices.push_back(RawRegionSlice{
        .tile = (first_tile + j) % tile_count,
        .tile_address = tile_memory_base + (j % 256) * output_slice_bytes,
        .file_offset = std::uint64_t{j} * output_slice_bytes,
        .size = output_slice_bytes,
    });
  }
  package.bindings.push_back(
      RawBinding{name_index, dtype, {first_dim, 2}, {first_slice, slice_count}});
  // add_profile increments this count as well for the cycles binding.
  ++package.output_count;
}

// Sets the command location at page 0, offset 0x100, and adds 16 host pages attached in index
// order.
void add_host_exchange(RawPackage& package, std::uint32_t calls, std::uint32_t slices_per_call) {
  package.startup_mark = 1;
  package.command_page = 0;
  package.command_offset = 0x100;
  for (std::uint32_t page = 0; page < host_page_count; ++page) {
    package.host_pages.push_back(RawHostPage{page, host_page_bytes});
    package.attach_order.push_back(page);
  }
  // Inputs and outputs each get half the slices; an odd count drops one, and a count below 2
  // leaves both directions empty.
  const std::uint32_t per_direction = slices_per_call / 2;
  // Slice s of a range lands on page (call + s) mod 16 at offset s * 4096, and file offsets
  // restart at 0 for each range. Outputs pass call + 1, which shifts them one page from the
  // inputs.
  const auto add_slices = [&](std::uint32_t call) {
    const Range range{next_index(package.host_slices.size()), per_direction};
    for (std::uint32_t s = 0; s < per_direction; ++s) {
      package.host_slices.push_back(RawHostSlice{
          .page = (call + s) % host_page_count,
          .page_offset = (s * host_slice_bytes) % host_page_bytes,
          .file_offset = s * host_slice_bytes,
          .size = host_slice_bytes,
      });
    }
    return range;
  };
  // Records exclusive ends every 8 slices, then the final count. 32 slices give 8, 16, 24, 32; 20
  // give 8, 16, 20; 0 gives an empty range.
  const auto add_batch_ends = [&] {
    const std::uint32_t first = next_index(package.batch_ends.size());
    for (std::uint32_t end = host_batch_slices; end < per_direction; end += host_batch_slices) {
      package.batch_ends.push_back(end);
    }
    if (per_direction != 0) package.batch_ends.push_back(per_direction);
    return Range{first, next_index(package.batch_ends.size()) - first};
  };
  for (std::uint32_t call = 0; call < calls; ++call) {
    // Call c uses command c and makes 1 + c mod 3 invocations, so invocation counts cycle 1, 2, 3.
    RawHostCall raw{.name = add_text(package, fmt::format("host_exchange/call.{}", call)),
                    .command = call,
                    .phases = 2,
                    .invocations = 1 + call % 3};
    raw.inputs = add_slices(call);
    raw.outputs = add_slices(call + 1);
    raw.input_batch_ends = add_batch_ends();
    raw.output_batch_ends = add_batch_ends();
    package.host_calls.push_back(raw);
  }
}

// Step texts that many plans share: one per step position or kernel, interned once.
struct StepTexts {
  // Indexed by step position: step s of every plan names the same operation and tensor texts.
  std::vector<std::uint32_t> operations;
  std::vector<std::uint32_t> tensors;
  // One text per distinct kernel; add_plan picks one by step and tile.
  std::vector<std::uint32_t> kernels;
  // Metadata key and value texts shared by every step of every plan.
  std::uint32_t tensor_key = 0;
  std::uint32_t bytes_key = 0;
  std::uint32_t bytes_value = 0;
};

// There are eight operations per layer: step 19 is layer 2, op 3. Tensor texts are added once per
// step, so the eight steps of one layer hold eight equal strings at different indices.
StepTexts add_step_texts(RawPackage& package, std::uint32_t steps) {
  StepTexts texts;
  for (std::uint32_t s = 0; s < steps; ++s) {
    texts.operations.push_back(
        add_text(package, fmt::format("model/layer{}/op{}/forward", s / 8, s % 8)));
    texts.tensors.push_back(add_text(package, fmt::format("model/layer{}/activations", s / 8)));
  }
  for (std::uint32_t k = 0; k < distinct_kernels; ++k) {
    texts.kernels.push_back(add_text(package, fmt::format("vertex::matmul_accumulate_f16_{}", k)));
  }
  texts.tensor_key = add_text(package, "tensor");
  texts.bytes_key = add_text(package, "bytes");
  texts.bytes_value = add_text(package, "4096");
  return texts;
}

// Appends one plan's steps, metadata and activities to the shared RawSteps arrays, so plans must
// be added one after another. The steps count must not exceed the sizes of the StepTexts vectors.
void add_plan(RawPackage& package, const StepTexts& texts, std::uint32_t physical_tile,
              std::uint32_t steps) {
  RawSteps& raw = package.steps;
  package.plans.push_back(RawPlan{physical_tile, {next_index(raw.steps.size()), steps}});
  for (std::uint32_t s = 0; s < steps; ++s) {
    const Range metadata{next_index(raw.metadata.size()), metadata_per_step};
    raw.metadata.push_back(RawMetadata{texts.tensor_key, texts.tensors[s]});
    raw.metadata.push_back(RawMetadata{texts.bytes_key, texts.bytes_value});
    const Range activities{next_index(raw.activities.size()), activities_per_step};
    // The first activity is paired, kinds cycle mod 3, and the second activity starts and ends one
    // cycle after the first. Step 3 gives cycles 300–350 and 301–351, both with fanout 4.
    for (std::uint16_t a = 0; a < activities_per_step; ++a) {
      raw.activities.push_back(RawActivity{.fanout = static_cast<std::uint16_t>(1 + s % 4),
                                           .paired = a == 0,
                                           .kind = static_cast<std::uint16_t>((s + a) % 3),
                                           .start_cycle = s * 100 + a,
                                           .end_cycle = s * 100 + 50 + a});
    }
    // Phases change every 16 steps and epochs every 64. The kernel index is offset by the tile, so
    // step 7 of tile 1 wraps to kernel 0.
    raw.steps.push_back(RawStep{.local_index = s,
                                .phase = s / 16,
                                .epoch = s / 64,
                                .operation = texts.operations[s],
                                .kind = static_cast<std::uint16_t>(s % 4),
                                .kernel = texts.kernels[(s + physical_tile) % distinct_kernels],
                                .metadata = metadata,
                                .activities = activities,
                                .exchange_event_cycles = s * 3});
  }
}

// Counter i of a plan starts step i; values near the top of the range make some counters wrap.
std::uint32_t counter_value(std::uint32_t plan, std::uint32_t index) {
  // uint32 arithmetic wraps modulo 2^32. For plan 0, counter 501 adds 65631 to 0xFFFF0000 and
  // wraps to 0x5F.
  return 0xFFFF0000U + plan * 7919U + index * 131U;
}

// The "profile.cycles" output (one slice per plan, on the plan's tile), the runtime output
// buffer that carries its counters and the report those counters make.
void add_profile(Workload& workload, std::uint64_t first_output_byte) {
  RawPackage& package = workload.package;
  const std::uint32_t plan_count = next_index(package.plans.size());
  const std::uint32_t first_slice = next_index(package.region_slices.size());
  std::uint64_t offset = 0;
  for (const RawPlan& plan : package.plans) {
    // Each plan takes steps + 1 counters: a 256-step plan takes 257 * 4 = 1028 bytes at the end of
    // its tile's memory. File offsets run on from plan to plan.
    const std::uint64_t bytes = std::uint64_t{plan.steps.count + 1} * counter_bytes;
    package.region_slices.push_back(RawRegionSlice{
        .tile = plan.physical_tile,
        .tile_address = tile_memory_end - static_cast<std::uint32_t>(bytes),
        .file_offset = offset,
        .size = bytes,
    });
    offset += bytes;
  }
  // A single dim holding the total counter count of all plans.
  const std::uint32_t first_dim = next_index(package.shape_dims.size());
  package.shape_dims.push_back(static_cast<std::uint32_t>(offset / counter_bytes));
  package.bindings.push_back(RawBinding{add_text(package, std::string(cycles_output)),
                                        add_text(package, "uint32"),
                                        {first_dim, 1},
                                        {first_slice, plan_count}});
  ++package.output_count;

  workload.clock_hz = 1'850'000'000;
  // The model outputs' images come first and stay zero; the counters follow at first_output_byte.
  workload.runtime_output.assign(static_cast<std::size_t>(first_output_byte + offset), 0);
  RawProfile& profile = workload.profile;
  // Copied after the cycles binding's texts were added, so the report's text indices match the
  // package's.
  profile.texts = package.texts;
  profile.steps = package.steps;
  profile.clock_hz = workload.clock_hz;
  std::uint8_t* counters = workload.runtime_output.data() + first_output_byte;
  // Counters are written in plan order, matching the slice offsets above. Sample i pairs counter i
  // with counter i + 1, so each plan's last counter ends a sample but starts none.
  for (std::uint32_t p = 0; p < plan_count; ++p) {
    const RawPlan& plan = package.plans[p];
    profile.tiles.push_back(
        RawTileProfile{plan.physical_tile, {next_index(profile.samples.size()), plan.steps.count}});
    for (std::uint32_t i = 0; i <= plan.steps.count; ++i) {
      const std::uint32_t value = counter_value(p, i);
      std::memcpy(counters, &value, counter_bytes);  // little-endian, like the device
      counters += counter_bytes;
      if (i < plan.steps.count) {
        profile.samples.push_back(RawSample{plan.steps.first + i, value, counter_value(p, i + 1)});
      }
    }
  }
}

// Adds a fixed set whatever the size: two entry points, 16 config writes at addresses 0 to 60, and
// 64 debug symbols and regions. Regions go to tile i mod tile_count, which needs tile_count above
// zero.
void add_small_records(RawPackage& package, std::uint32_t tile_count) {
  package.compiler_version = add_text(package, "quv-compiler 3.4.1");
  package.entry_points.push_back(RawEntryPoint{add_text(package, "main"), 1, 0});
  package.entry_points.push_back(RawEntryPoint{add_text(package, "reset"), 2, 1});
  for (std::uint32_t i = 0; i < 16; ++i) {
    package.config_writes.push_back(RawConfigWrite{i * 4, 0x1000 + i});
  }
  for (std::uint32_t i = 0; i < 64; ++i) {
    package.debug_symbols.push_back(
        RawDebugSymbol{add_text(package, fmt::format("symbol_{}", i)), tile_memory_base + i * 16});
    package.debug_regions.push_back(
        RawDebugRegion{.physical_tile = i % tile_count,
                       .address = tile_memory_base + i * 64,
                       .size = 64,
                       .name = add_text(package, fmt::format("region_{}", i))});
  }
}

}  // namespace

// Only the tile count grows; the segment size stays.
DataHeavySize scaled(DataHeavySize size, std::uint32_t factor) {
  size.tiles *= factor;
  return size;
}

// Per-tile, per-output and per-plan counts stay fixed. A factor of 4 on the defaults gives 6000
// tiles, 8000 outputs, 800 host calls and 6000 plans.
MetadataHeavySize scaled(MetadataHeavySize size, std::uint32_t factor) {
  size.tiles *= factor;
  size.outputs *= factor;
  size.host_calls *= factor;
  size.profile_plans *= factor;
  return size;
}

// One segment per tile at tile_memory_base, seeded by the tile index. There are no outputs or
// plans, so runtime_output and profile stay empty. The defaults give 256 * 600 KiB = 150 MiB of
// segment data.
Workload generate(const DataHeavySize& size) {
  Workload workload;
  RawPackage& package = workload.package;
  add_small_records(package, size.tiles);
  for (std::uint32_t tile = 0; tile < size.tiles; ++tile) {
    add_tile(package, tile, 1);
    package.segments.push_back(
        RawSegment{.address = tile_memory_base, .memory_size = size.segment_bytes, .flags = 1});
    package.segment_data.push_back(pseudo_random_bytes(size.segment_bytes, tile));
  }
  return workload;
}

// add_profile must run last, because it reads the plans, texts and steps built before it.
Workload generate(const MetadataHeavySize& size) {
  Workload workload;
  RawPackage& package = workload.package;
  add_small_records(package, size.tiles);
  for (std::uint32_t tile = 0; tile < size.tiles; ++tile) {
    add_small_segments(package, tile, size.segments_per_tile);
  }
  for (std::uint32_t i = 0; i < size.outputs; ++i) {
    add_output(package, fmt::format("model/output.{}/activations", i), size.slices_per_output, i,
               size.tiles);
  }
  // Read before profile.cycles is added, so this is the last model output; it needs outputs above
  // zero.
  workload.last_output_name = package.texts[package.bindings.back().name];
  add_host_exchange(package, size.host_calls, size.slices_per_host_call);
  const StepTexts texts = add_step_texts(package, size.steps_per_plan);
  for (std::uint32_t plan = 0; plan < size.profile_plans; ++plan) {
    add_plan(package, texts, plan, size.steps_per_plan);
  }
  // The bytes of the model outputs' images, where the counters start: 2000 * 64 * 64 = 8,192,000
  // at the defaults.
  const std::uint64_t output_bytes =
      std::uint64_t{size.outputs} * size.slices_per_output * output_slice_bytes;
  add_profile(workload, output_bytes);
  return workload;
}

}  // namespace quv_package::bench
