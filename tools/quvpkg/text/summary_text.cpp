/*
 * Builds the text of `quvpkg info` from a package view and its precomputed summary. summary_text
 * writes a header and then appends sections in a fixed order. First come the size breakdown and
 * per-tile figures from the summary, then tiles and segments from the view, then bindings from the
 * summary, the host exchange, and the view's remaining lists. Each helper appends to the same
 * string. The path and the texts taken from the package, such as names and dtypes, pass through
 * printable_text. Numbers are printed directly, with addresses in hex.
 */
#include "summary_text.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "printable_text.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/format.hpp"

namespace quvpkg {
namespace {

// "1 slice", "2 slices"; `plural` for nouns that do not just take an "s".
std::string counted(std::uint64_t count, std::string_view noun, std::string_view plural = {}) {
  // A count of 1 takes the singular; every other count, zero included, takes the plural:
  // counted(0, "batch", "batches") gives "0 batches".
  if (count == 1) return fmt::format("1 {}", noun);
  if (plural.empty()) return fmt::format("{} {}s", count, noun);
  return fmt::format("{} {}", count, plural);
}

double percent(std::uint64_t part, std::uint64_t whole) {
  // An empty whole gives 0 instead of dividing by zero; 512 of 2048 bytes gives 25.0.
  return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

void append_sizes(std::string& out, const PackageSummary& summary) {
  const auto& sizes = summary.sizes;
  const auto line = [&](std::string_view name, std::uint64_t bytes) {
    out +=
        fmt::format("  {:<20}{:>12}  {:5.1f}%\n", name, bytes, percent(bytes, sizes.message_bytes));
  };
  out += "size breakdown (encoded bytes)\n";
  for (const auto& part : sizes.parts) line(part.name, part.bytes);
  if (sizes.not_read_bytes != 0) line("not read", sizes.not_read_bytes);
  // Bytes read twice are listed without a share, with a note on why they were read again.
  if (sizes.read_twice_bytes != 0) {
    out += fmt::format("  {:<20}{:>12}  (again, through shared pointers)\n", "read twice",
                       sizes.read_twice_bytes);
  }
  if (summary.bytes_after_message) {
    // This row says that bytes follow the message, not how many.
    out += fmt::format("  {:<20}{:>12}  (ignored by readers)\n", "after the message", "more bytes");
  }
  out += "segment data per tile\n";
  for (const auto& tile : summary.tiles) {
    out +=
        fmt::format("  tile {:<6}{:>15}{:>12} data bytes{:>12} memory bytes\n", tile.physical_tile,
                    counted(tile.segments, "segment"), tile.data_bytes, tile.memory_bytes);
  }
  out +=
      fmt::format("tile memory used: min {}, median {}, max {} of {} bytes\n", summary.memory_min,
                  summary.memory_median, summary.memory_max, quv_package::tile_memory_size);
}

void append_tiles(std::string& out, const quv_package::PackageView& view) {
  out += fmt::format("\ntiles ({})\n", view.tiles().size());
  for (const quv_package::TileView& tile : view.tiles()) {
    out += fmt::format("  tile {}: entry 0x{:x}, command 0x{:x}, diagnostic 0x{:x}\n",
                       tile.physical_tile, tile.entry_point, tile.command_address,
                       tile.diagnostic_address);
    for (const quv_package::SegmentView& segment : tile.segments) {
      out += fmt::format("    segment 0x{:x}..0x{:x}: {} bytes, {} data, flags 0x{:x}\n",
                         segment.address, std::uint64_t{segment.address} + segment.memory_size,
                         segment.memory_size, segment.data.size(), segment.flags);
    }
  }
}

void append_bindings(std::string& out, const PackageSummary& summary) {
  out += fmt::format("\nbindings ({})\n", summary.bindings.size());
  for (const auto& usage : summary.bindings) {
    // The binding is reached through the usage's pointer, which must not be null here.
    const auto& binding = *usage.binding;
    out += fmt::format("  {:<7} {:<20} {:<10} {:<16} {} bytes in {}\n", usage.group,
                       printable_text(binding.name), printable_text(binding.dtype),
                       fmt::format("[{}]", fmt::join(binding.shape, ", ")), usage.byte_len,
                       counted(binding.slices.size(), "slice"));
  }
}

void append_host_exchange(std::string& out, const quv_package::HostExchange& exchange) {
  out += fmt::format(
      "\nhost exchange: startup mark 0x{:x}, start-up command at page {} offset 0x{:x}\n",
      exchange.startup_mark, exchange.command_page, exchange.command_offset);
  for (const auto& page : exchange.pages) {
    out += fmt::format("  page {}: {} bytes\n", page.index, page.size);
  }
  out += fmt::format("  attach order [{}]\n", fmt::join(exchange.attach_order, ", "));
  for (const auto& call : exchange.calls) {
    // Inputs and outputs are each followed by their batch count, taken from the number of batch
    // ends: 3 inputs with 2 ends prints "3 inputs in 2 batches".
    out +=
        fmt::format("  call {}: command 0x{:x}, phases {}, {}, {} in {}, {} in {}\n",
                    printable_text(call.name), call.command, call.phases,
                    counted(call.invocations, "invocation"), counted(call.inputs.size(), "input"),
                    counted(call.input_batch_ends.size(), "batch", "batches"),
                    counted(call.outputs.size(), "output"),
                    counted(call.output_batch_ends.size(), "batch", "batches"));
  }
}

void append_remaining(std::string& out, const quv_package::PackageView& view) {
  out += fmt::format("\nentry points ({})\n", view.entry_points().size());
  for (const auto& entry : view.entry_points()) {
    out += fmt::format("  {}: command 0x{:x}, external syncs {}\n", printable_text(entry.name),
                       entry.command, entry.external_syncs);
  }
  out += fmt::format("\nregister writes ({})\n", view.device_config_writes().size());
  for (const auto& write : view.device_config_writes()) {
    out += fmt::format("  0x{:x} = 0x{:x}\n", write.offset, write.value);
  }
  out += fmt::format("\nprofile plans ({})\n", view.profile_tiles().size());
  for (const auto& plan : view.profile_tiles()) {
    out += fmt::format("  tile {}: {}\n", plan.physical_tile, counted(plan.steps.size(), "step"));
  }
  out += fmt::format("\ndebug symbols ({})\n", view.debug_symbols().size());
  for (const auto& symbol : view.debug_symbols()) {
    out += fmt::format("  {} = 0x{:x}\n", printable_text(symbol.name), symbol.address);
  }
  out += fmt::format("\ndebug regions ({})\n", view.debug_regions().size());
  for (const auto& region : view.debug_regions()) {
    // A region holding the no-tile marker prints "no tile" instead of a tile number.
    const std::string tile = region.physical_tile == quv_package::debug_region_no_tile
                                 ? std::string("no tile")
                                 : fmt::format("tile {}", region.physical_tile);
    out += fmt::format("  {}: {}, 0x{:x}..0x{:x} ({} bytes)\n", printable_text(region.name), tile,
                       region.address, std::uint64_t{region.address} + region.size, region.size);
  }
}

}  // namespace

std::string summary_text(std::string_view path, const quv_package::PackageView& view,
                         const PackageSummary& summary) {
  // The path is escaped too, because a file name may hold control bytes. The compiler version is
  // printed in its debug form.
  std::string out =
      fmt::format("package '{}': {} bytes, compiler {}\n", printable_text(path),
                  summary.sizes.message_bytes, quv_package::debug_string(view.compiler_version()));
  // Target, schema and tile memory bounds are the library's constants, not values read from the
  // package.
  out += fmt::format("target {}, package schema {}, tile memory 0x{:x}..0x{:x}\n\n",
                     quv_package::package_target, quv_package::package_schema_version,
                     quv_package::tile_memory_base, quv_package::tile_memory_end);
  // Sections follow in this order. Each later helper starts with a blank line, while the sizes
  // follow the blank line that ends the header.
  append_sizes(out, summary);
  append_tiles(out, view);
  append_bindings(out, summary);
  append_host_exchange(out, view.host_exchange());
  append_remaining(out, view);
  return out;
}

}  // namespace quvpkg
