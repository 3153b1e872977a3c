/*
 * Defines the benchmarked operations and registers each with Google Benchmark for every chosen
 * workload kind and scale. Each Operation pairs a name and the Amount used for its counter with a
 * function that takes a PreparedWorkload from the cache. That function times one call per
 * iteration through time_each, which reads the thread's CPU clock and reports it as manual time.
 * Raw baselines sit just before the library operations they bound. An operation returning an error
 * skips its benchmark with the error's message.
 */
#include "operations.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "quv_package/format.hpp"
#include "quv_package/package_view.hpp"
#include "raw_floor.hpp"

namespace quv_package::bench {
namespace {

// The CPU time of the calling thread, user and system (page faults included). On a machine shared
// with other work, wall time mostly measures waiting for a core; this clock does not.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, so time spent descheduled is left
  // out.
  static time_point now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }
};

using Clock = ThreadCpuClock;

// Picked for any std::expected with PackageError: an error becomes its message, and time_each
// skips the benchmark with it.
template <class T>
std::optional<std::string> failure(const std::expected<T, PackageError>& result) {
  if (result) return std::nullopt;
  return result.error().message();
}

// Results that cannot fail, such as byte vectors or a scan's sum, never stop the loop.
template <class T>
std::optional<std::string> failure(const T& /*result*/) {
  return std::nullopt;
}

// Times `operation` alone in every iteration; its result is dropped after the clock stops.
template <class Operation>
void time_each(benchmark::State& state, Operation&& operation) {
  // The clock brackets only the call, so destroying the result at the end of the iteration is not
  // timed. The first error skips the benchmark and ends the loop.
  for (auto _ : state) {
    const auto start = Clock::now();
    auto result = operation();
    const auto stop = Clock::now();
    if (const auto problem = failure(result)) {
      state.SkipWithError(problem->c_str());
      break;
    }
    // Keeps the compiler from dropping a result whose value is never used.
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

// The bytes a writer appended to a fresh sink, or its error.
template <class Write>
std::expected<std::vector<std::uint8_t>, PackageError> written_bytes(Write&& write) {
  // Each call starts from an empty vector, so every iteration also pays for growing the sink.
  std::vector<std::uint8_t> sink;
  if (auto written = write(sink); !written) return std::unexpected(std::move(written).error());
  return sink;
}

// What a benchmark moves per iteration, for throughput.
enum class Amount : std::uint8_t { PackageBytes, ImageBytes, ReportBytes, Slices, Steps };

// One benchmarked operation; amount selects both the counter's name and its value.
struct Operation {
  std::string_view name;
  Amount amount;
  bool needs_profile;  // only for packages with outputs and profile plans
  void (*run)(benchmark::State&, const PreparedWorkload&);
};

// Slices counts only the slices of the outputs before the last one, which slice_scan and
// output_binding walk; Steps counts every step of every plan.
double amount_of(Amount amount, const PreparedWorkload& prepared) {
  switch (amount) {
    case Amount::PackageBytes:
      return static_cast<double>(prepared.package.size());
    case Amount::ImageBytes:
      return static_cast<double>(prepared.image_bytes);
    case Amount::ReportBytes:
      return static_cast<double>(prepared.report_bytes.size());
    case Amount::Slices:
      return static_cast<double>(prepared.slices_before_last);
    case Amount::Steps:
      return static_cast<double>(prepared.workload.package.steps.steps.size());
  }
  return 0;
}

// Chooses between the counter named bytes and the one named items.
bool counts_bytes(Amount amount) {
  return amount == Amount::PackageBytes || amount == Amount::ImageBytes ||
         amount == Amount::ReportBytes;
}

// A new uninitialised buffer each iteration, so the time covers allocation and copy but no zero
// fill.
void fresh_memcpy(benchmark::State& state, const PreparedWorkload& prepared) {
  const std::span<const std::uint8_t> source = prepared.package;
  time_each(state, [&] {
    auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(source.size());
    std::memcpy(copy.get(), source.data(), source.size());
    return copy;
  });
}

void raw_write(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] {
    std::vector<std::uint8_t> sink;
    build_raw_package(prepared.workload.package, sink);
    return sink;
  });
}

// Writes the prepared Application into a fresh sink each iteration.
void write(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] {
    return written_bytes(
        [&](std::vector<std::uint8_t>& sink) { return prepared.application.write(sink); });
  });
}

void raw_read(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] { return read_raw_package(prepared.package); });
}

void raw_read_misaligned(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] { return read_raw_package(prepared.misaligned()); });
}

void read(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] { return Application::read(prepared.package); });
}

void read_misaligned(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] { return Application::read(prepared.misaligned()); });
}

void validate(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] { return prepared.application.validate(); });
}

// Every tile image built from the raw arrays: a zero-filled buffer of the image's length per
// tile and one copy per segment, nothing else.
void image_fill(benchmark::State& state, const PreparedWorkload& prepared) {
  // Each image spans from the lowest segment start to the highest segment end. Segments at 0x000
  // and 0x100 of 0x80 bytes each give a 0x180-byte image. Data is copied at its offset from that
  // base, and the rest stays zero.
  const RawPackage& package = prepared.workload.package;
  time_each(state, [&] {
    std::vector<std::vector<std::uint8_t>> images;
    images.reserve(package.tiles.size());
    for (const RawTile& tile : package.tiles) {
      const auto segments = in_range(package.segments, tile.segments);
      const std::uint32_t base = std::ranges::min(segments, {}, &RawSegment::address).address;
      std::uint32_t end = base;
      for (const RawSegment& segment : segments) {
        end = std::max(end, segment.address + segment.memory_size);
      }
      auto& image = images.emplace_back(end - base);
      for (std::uint32_t s = tile.segments.first; s < tile.segments.first + tile.segments.count;
           ++s) {
        const auto& data = package.segment_data[s];
        std::memcpy(image.data() + (package.segments[s].address - base), data.data(), data.size());
      }
    }
    return images;
  });
}

// Every tile image that `source` (the records or a view of them) rebuilds, one tile at a time.
template <class Source, class Tiles>
void every_tile_image(benchmark::State& state, const Source& source, const Tiles& tiles) {
  // The explicit return type lets the lambda return either the images in tiles order or the first
  // tile's error.
  time_each(state, [&]() -> std::expected<std::vector<std::vector<std::uint8_t>>, PackageError> {
    std::vector<std::vector<std::uint8_t>> images;
    images.reserve(tiles.size());
    for (const auto& tile : tiles) {
      auto image = source.tile_image(tile.physical_tile);
      if (!image) return std::unexpected(std::move(image).error());
      images.push_back(std::move(*image));
    }
    return images;
  });
}

void tile_image(benchmark::State& state, const PreparedWorkload& prepared) {
  every_tile_image(state, prepared.application, prepared.application.tiles);
}

// The outputs ahead of the last one measured with no checks: the least a lookup must read.
void slice_scan(benchmark::State& state, const PreparedWorkload& prepared) {
  const std::string& last = prepared.workload.last_output_name;
  time_each(state, [&] {
    std::uint64_t base = 0;
    for (const Binding& output : prepared.application.outputs) {
      if (output.name == last) break;
      std::uint64_t length = 0;
      for (const RegionSlice& slice : output.slices) {
        length = std::max(length, slice.file_offset + slice.size);
      }
      base += length;
    }
    return base;
  });
}

// The library lookup of the same name that slice_scan walks to, counted in the same slices.
void output_binding(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] {
    return prepared.application.output_binding(prepared.workload.last_output_name);
  });
}

// Copies every plan's step vector; it is counted in steps, like profile_report.
void deep_copy_steps(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] {
    std::vector<std::vector<ProfileStep>> copies;
    copies.reserve(prepared.application.profile_tiles.size());
    for (const TileProfilePlan& plan : prepared.application.profile_tiles) {
      copies.push_back(plan.steps);
    }
    return copies;
  });
}

// Uses the counters and clock rate that the generator produced for this package.
void profile_report(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] {
    return prepared.application.profile_report(prepared.workload.runtime_output,
                                               prepared.workload.clock_hz);
  });
}

// Encodes the generator's raw profile, the floor for report_write.
void raw_report_write(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] {
    std::vector<std::uint8_t> sink;
    build_raw_profile(prepared.workload.profile, sink);
    return sink;
  });
}

void report_write(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] {
    return written_bytes(
        [&](std::vector<std::uint8_t>& sink) { return prepared.report.write(sink); });
  });
}

void raw_report_read(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] { return read_raw_profile(prepared.report_bytes); });
}

// Reads the bytes prepared from the report that report_write encodes.
void report_read(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] { return ProfileReport::read(prepared.report_bytes); });
}

// The view: opening and validating in place, and loading tile images from it.

void view_open(benchmark::State& state, const PreparedWorkload& prepared) {
  time_each(state, [&] { return PackageView::open(prepared.package); });
}

// The same package with a quarter of every segment's data and the same metadata: opening a view
// should not take longer with more data.
void view_open_quarter_data(benchmark::State& state, const PreparedWorkload& prepared) {
  // Builds the quarter-data package once, outside the timed loop. It opens a view, converts it to
  // an Application, cuts every segment's data to a quarter (600 KiB becomes 150 KiB) and rewrites
  // it. Its amount is still the full package's size.
  const auto full = PackageView::open(prepared.package);
  if (!full) {
    state.SkipWithError(full.error().message().c_str());
    return;
  }
  Application quarter = full->to_application();
  for (auto& tile : quarter.tiles) {
    for (auto& segment : tile.segments) segment.data.resize(segment.data.size() / 4);
  }
  std::vector<std::uint8_t> bytes;
  if (auto written = quarter.write(bytes); !written) {
    state.SkipWithError(written.error().message().c_str());
    return;
  }
  time_each(state, [&] { return PackageView::open(bytes); });
}

void view_tile_image(benchmark::State& state, const PreparedWorkload& prepared) {
  // The view is opened once, before timing, so only image loading is measured.
  const auto view = PackageView::open(prepared.package);
  if (!view) {
    state.SkipWithError(view.error().message().c_str());
    return;
  }
  every_tile_image(state, *view, view->tiles());
}

// What a loader's staging copy costs at least: every segment's data copied into one staging
// buffer at its place in its tile's image, from the raw arrays, nothing else.
void staging_memcpy(benchmark::State& state, const PreparedWorkload& prepared) {
  // One buffer of tile_memory_size is reused for every tile, so later tiles overwrite earlier
  // ones. Offsets are relative to the tile's lowest segment address, as in image_fill.
  const RawPackage& package = prepared.workload.package;
  std::vector<std::uint8_t> staging(tile_memory_size);
  time_each(state, [&] {
    for (const RawTile& tile : package.tiles) {
      const auto segments = in_range(package.segments, tile.segments);
      const std::uint32_t base = std::ranges::min(segments, {}, &RawSegment::address).address;
      for (std::uint32_t s = tile.segments.first; s < tile.segments.first + tile.segments.count;
           ++s) {
        const auto& data = package.segment_data[s];
        std::memcpy(staging.data() + (package.segments[s].address - base), data.data(),
                    data.size());
      }
    }
    // ClobberMemory and returning the first byte keep the copies from being optimised away.
    benchmark::ClobberMemory();
    return staging.front();
  });
}

// A loader's loop: every tile's image from a view, written into one staging buffer it owns.
void view_tile_image_into(benchmark::State& state, const PreparedWorkload& prepared) {
  const auto view = PackageView::open(prepared.package);
  if (!view) {
    state.SkipWithError(view.error().message().c_str());
    return;
  }
  // Allocated once and reused for every tile and iteration; written sums the byte counts
  // tile_image_into returns.
  std::vector<std::uint8_t> staging(tile_memory_size);
  time_each(state, [&]() -> std::expected<std::size_t, PackageError> {
    std::size_t written = 0;
    for (const TileView& tile : view->tiles()) {
      const auto image = view->tile_image_into(tile.physical_tile, staging);
      if (!image) return std::unexpected(image.error());
      written += *image;
    }
    benchmark::ClobberMemory();
    return written;
  });
}

// Baselines first, each ahead of the operations measured against it.
constexpr std::array operations{
    Operation{"memcpy", Amount::PackageBytes, false, fresh_memcpy},
    Operation{"raw_write", Amount::PackageBytes, false, raw_write},
    Operation{"write", Amount::PackageBytes, false, write},
    Operation{"raw_read", Amount::PackageBytes, false, raw_read},
    Operation{"read", Amount::PackageBytes, false, read},
    Operation{"raw_read_misaligned", Amount::PackageBytes, false, raw_read_misaligned},
    Operation{"read_misaligned", Amount::PackageBytes, false, read_misaligned},
    Operation{"validate", Amount::PackageBytes, false, validate},
    Operation{"image_fill", Amount::ImageBytes, false, image_fill},
    Operation{"tile_image", Amount::ImageBytes, false, tile_image},
    Operation{"slice_scan", Amount::Slices, true, slice_scan},
    Operation{"output_binding", Amount::Slices, true, output_binding},
    Operation{"deep_copy_steps", Amount::Steps, true, deep_copy_steps},
    Operation{"profile_report", Amount::Steps, true, profile_report},
    Operation{"raw_report_write", Amount::ReportBytes, true, raw_report_write},
    Operation{"report_write", Amount::ReportBytes, true, report_write},
    Operation{"raw_report_read", Amount::ReportBytes, true, raw_report_read},
    Operation{"report_read", Amount::ReportBytes, true, report_read},
    Operation{"view_open_quarter_data", Amount::PackageBytes, false, view_open_quarter_data},
    Operation{"view_open", Amount::PackageBytes, false, view_open},
    Operation{"view_tile_image", Amount::ImageBytes, false, view_tile_image},
    Operation{"staging_memcpy", Amount::ImageBytes, false, staging_memcpy},
    Operation{"view_tile_image_into", Amount::ImageBytes, false, view_tile_image_into},
};

}  // namespace

// Joins the operation, the workload name and the scale with slashes, with an x before the scale.
std::string benchmark_name(std::string_view operation, WorkloadKind kind, std::uint32_t scale) {
  return fmt::format("{}/{}/x{}", operation, workload_name(kind), scale);
}

// Registers every operation for each kind and scale, in that nesting order. The lambda holds cache
// by reference, so the cache must outlive RunSpecifiedBenchmarks. It copies operation, kind and
// scale by value.
void register_benchmarks(const Options& options, WorkloadCache& cache) {
  for (const WorkloadKind kind : options.workloads) {
    // Only the metadata-heavy package has outputs and profile plans.
    const bool has_profile = kind == WorkloadKind::MetadataHeavy;
    for (const std::uint32_t scale : options.scales) {
      for (const Operation& operation : operations) {
        // Outputs and profile plans exist only in the metadata-heavy package, so profile
        // operations are left out for the data-heavy one.
        if (operation.needs_profile && !has_profile) continue;
        // UseManualTime makes each reported time the sum of the SetIterationTime values from
        // time_each.
        benchmark::RegisterBenchmark(
            benchmark_name(operation.name, kind, scale).c_str(),
            [&cache, kind, scale, operation](benchmark::State& state) {
              const PreparedWorkload& prepared = cache.get(kind, scale);
              operation.run(state, prepared);
              // Set after the run, so even a skipped benchmark gets the counter.
              state.counters[counts_bytes(operation.amount) ? "bytes" : "items"] =
                  amount_of(operation.amount, prepared);
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace quv_package::bench
