/*
 * Turns the arguments that Google Benchmark leaves over into Options, and turns Options back into
 * arguments. parse_options reads the arguments in order. It matches each `--flag` or
 * `--flag=value` first against the fixed switches and lists, then against the size_flags table,
 * whose member pointers write into either the data-heavy or the metadata-heavy sizes. size_problem
 * rejects bad combinations only after every argument is read. size_arguments and usage walk the
 * same table, so an entry added there is parsed, passed to peak children and listed in the help. A
 * later argument overwrites an earlier one.
 */
#include "options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quv_package/format.hpp"

namespace quv_package::bench {
namespace {

// Each entry of size_flags sets exactly one of the two member pointers and leaves the other null.
// parse_options and size_arguments choose the target struct by which pointer is non-null.
struct SizeFlag {
  std::string_view name;
  std::uint32_t DataHeavySize::*data = nullptr;
  std::uint32_t MetadataHeavySize::*metadata = nullptr;
  std::string_view help;
};

// The order of this table is the order of the usage lines and of the arguments handed to a peak
// child.
constexpr std::array size_flags{
    SizeFlag{"data_tiles", &DataHeavySize::tiles, nullptr, "tiles of the data-heavy package"},
    SizeFlag{"data_segment_bytes", &DataHeavySize::segment_bytes, nullptr,
             "bytes of each data-heavy segment"},
    SizeFlag{"meta_tiles", nullptr, &MetadataHeavySize::tiles,
             "tiles of the metadata-heavy package"},
    SizeFlag{"meta_segments_per_tile", nullptr, &MetadataHeavySize::segments_per_tile,
             "small segments per tile"},
    SizeFlag{"meta_outputs", nullptr, &MetadataHeavySize::outputs,
             "outputs besides profile.cycles"},
    SizeFlag{"meta_slices_per_output", nullptr, &MetadataHeavySize::slices_per_output,
             "slices per output"},
    SizeFlag{"meta_host_calls", nullptr, &MetadataHeavySize::host_calls, "host calls"},
    SizeFlag{"meta_slices_per_host_call", nullptr, &MetadataHeavySize::slices_per_host_call,
             "host slices per call, half inputs, half outputs"},
    SizeFlag{"meta_profile_plans", nullptr, &MetadataHeavySize::profile_plans,
             "profile plans, one per tile from tile 0"},
    SizeFlag{"meta_steps_per_plan", nullptr, &MetadataHeavySize::steps_per_plan,
             "steps per profile plan"},
};

// The data-heavy tile count of a package of about 1 GB (983 MB with the default segments).
constexpr std::uint32_t gigabyte_tiles = 1600;

// Accepts only an unsigned decimal that fills the whole text. "12" gives 12, while "", "12x", "-1"
// and anything above 4294967295 give nullopt, because from_chars then reports an error or stops
// early.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits on commas and parses each piece, and one bad piece fails the whole list. An empty piece
// reaches parse_item as an empty view, so "1,,2" fails for numbers. An empty text yields no items
// and also fails. A trailing comma just ends the loop: "1,2," yields {1, 2}.
template <class Item, class ParseItem>
std::optional<std::vector<Item>> parse_list(std::string_view text, ParseItem&& parse_item) {
  std::vector<Item> items;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = parse_item(text.substr(0, comma));
    if (!item) return std::nullopt;
    items.push_back(*item);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  if (items.empty()) return std::nullopt;
  return items;
}

// Compares against the names that workload_name produces, so the accepted values are exactly the
// printed names.
std::optional<WorkloadKind> parse_workload(std::string_view text) {
  for (const auto kind : {WorkloadKind::DataHeavy, WorkloadKind::MetadataHeavy}) {
    if (text == workload_name(kind)) return kind;
  }
  return std::nullopt;
}

// Accepts exactly the names that peak_operation_name prints, which are also the values
// measure_peaks passes to its children.
std::optional<PeakOperation> parse_peak(std::string_view text) {
  for (const auto operation :
       {PeakOperation::Write, PeakOperation::Read, PeakOperation::ReadMisaligned}) {
    if (text == peak_operation_name(operation)) return operation;
  }
  return std::nullopt;
}

// Sizes that would make an invalid package or an empty benchmark.
std::optional<std::string> size_problem(const Options& options) {
  if (options.data.segment_bytes > tile_memory_size) {
    return fmt::format("--data_segment_bytes must be at most {}", tile_memory_size);
  }
  const MetadataHeavySize& meta = options.metadata;
  // The 0x100ULL widens the product to 64 bits, so a large count cannot wrap below the limit. The
  // accepted maximum is exactly tile_memory_size / 0x100.
  if (meta.segments_per_tile * 0x100ULL > tile_memory_size) {
    return fmt::format("--meta_segments_per_tile must be at most {}", tile_memory_size / 0x100);
  }
  if (meta.outputs == 0) return std::string("--meta_outputs must be at least 1");
  // Plans go one per tile from tile 0, as the flag's help says, so there can be no more plans than
  // metadata tiles.
  if (meta.profile_plans == 0 || meta.profile_plans > meta.tiles) {
    return std::string("--meta_profile_plans must be from 1 to --meta_tiles");
  }
  if (options.data.tiles == 0 || meta.tiles == 0)
    return std::string("tile counts must be at least 1");
  return std::nullopt;
}

}  // namespace

std::string_view workload_name(WorkloadKind kind) {
  // Every value other than DataHeavy is named "metadata".
  return kind == WorkloadKind::DataHeavy ? "data" : "metadata";
}

std::string_view peak_operation_name(PeakOperation operation) {
  switch (operation) {
    case PeakOperation::Write:
      return "write";
    case PeakOperation::Read:
      return "read";
    case PeakOperation::ReadMisaligned:
      return "read_misaligned";
  }
  // Reached only for a value outside the three enumerators, such as one cast from a stray integer.
  return "?";
}

std::expected<Options, std::string> parse_options(const std::vector<std::string>& arguments) {
  Options options;
  for (const std::string& argument : arguments) {
    const std::string_view text = argument;
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : text.substr(equals + 1);
    // Every rejection quotes the whole argument and appends the usage, whichever part of the
    // argument was wrong.
    const auto refuse = [&] {
      return std::unexpected(fmt::format("unknown or malformed argument '{}'\n{}", text, usage()));
    };
    // An argument without leading dashes, such as a stray value, is refused here rather than
    // ignored.
    if (!name.starts_with("--")) return refuse();
    const std::string_view flag = name.substr(2);

    // The switches match only with an empty value, so `--gigabyte` and `--gigabyte=` pass.
    // `--gigabyte=1` falls through to the size table, finds no entry and is refused.
    if (flag == "gigabyte" && value.empty()) {
      // Sets only the data-heavy tile count. Because arguments apply in order, a later
      // --data_tiles=N overrides it, and the reverse holds too.
      options.data.tiles = gigabyte_tiles;
    } else if (flag == "no_peak" && value.empty()) {
      options.measure_peak = false;
    } else if (flag == "fresh_pages" && value.empty()) {
      options.fresh_pages = true;
    } else if (flag == "scales") {
      auto scales = parse_list<std::uint32_t>(value, parse_number);
      // A zero anywhere refuses the whole list, so `--scales=1,0` fails even though its first item
      // is valid.
      if (!scales || std::ranges::find(*scales, 0U) != scales->end()) return refuse();
      options.scales = std::move(*scales);
    } else if (flag == "workloads") {
      auto workloads = parse_list<WorkloadKind>(value, parse_workload);
      if (!workloads) return refuse();
      options.workloads = std::move(*workloads);
    } else if (flag == "peak") {
      // A repeated --peak keeps the last value, and an unknown operation name is refused.
      options.peak_child = parse_peak(value);
      if (!options.peak_child) return refuse();
    } else {
      // Any other flag must name a size_flags entry and carry a whole number. Both lookups happen
      // before either result is checked, so `--bogus=1` and `--data_tiles=x` produce the same
      // error.
      const auto size = std::ranges::find(size_flags, flag, &SizeFlag::name);
      const auto number = parse_number(value);
      if (size == size_flags.end() || !number) return refuse();
      if (size->data != nullptr) options.data.*(size->data) = *number;
      if (size->metadata != nullptr) options.metadata.*(size->metadata) = *number;
    }
  }
  // Sizes are checked once, after all arguments, so their order does not matter:
  // --meta_profile_plans=8 may come before --meta_tiles=16.
  if (auto problem = size_problem(options)) return std::unexpected(std::move(*problem));
  return options;
}

// Emits every size flag with its current value, defaults included, so a child that parses them
// rebuilds the same sizes. A switch such as --gigabyte is not repeated, but its effect travels as
// a size value, here --data_tiles=1600.
std::vector<std::string> size_arguments(const Options& options) {
  std::vector<std::string> arguments;
  for (const SizeFlag& size : size_flags) {
    const std::uint32_t value =
        size.data != nullptr ? options.data.*(size.data) : options.metadata.*(size.metadata);
    arguments.push_back(fmt::format("--{}={}", size.name, value));
  }
  return arguments;
}

std::string usage() {
  std::string text =
      "usage: quv_package_bench [--benchmark_...] [options]\n"
      "  --workloads=data,metadata  workloads to run\n"
      "  --scales=1,2,4             size multiples of each workload\n"
      "  --gigabyte                 data-heavy package of about 1 GB (1600 tiles)\n"
      "  --no_peak                  skip the peak-memory measurements\n"
      "  --fresh_pages              time with the allocator's defaults: large blocks are\n"
      "                             returned to the system and faulted in again on reuse\n"
      "  --peak=write|read|read_misaligned\n"
      "                             measure one operation on the data-heavy package (child mode)\n";
  // The size flags are listed from the same table that parse_options reads, each padded to a
  // 26-character column.
  for (const SizeFlag& size : size_flags) {
    // Names longer than the column push their help right rather than wrapping the padding.
    text += fmt::format("  --{:<26} {}\n", fmt::format("{}=N", size.name), size.help);
  }
  return text;
}

}  // namespace quv_package::bench
