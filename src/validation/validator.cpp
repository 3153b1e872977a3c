// Package validation: one ordered pass that stops at the first broken rule, so the order of the
// checks below decides which message a package with several faults reports.
#include "quv_package/validator.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quv_package/format.hpp"
#include "support/checked_math.hpp"
#include "validation/segment_rule.hpp"
#include "validation/validator.hpp"

namespace quv_package {
namespace {

using detail::checked_add;

using Result = std::expected<void, PackageError>;
using TileSet = std::unordered_set<std::uint32_t>;
using PageTable = std::unordered_map<std::uint32_t, std::uint64_t>;

// Every rule broken below is reported as an invalid-package error that carries only the given
// message.
std::unexpected<PackageError> fail(std::string message) {
  return std::unexpected(PackageError::invalid(std::move(message)));
}

// `end` is exclusive, so a range ending exactly at tile_memory_end still counts as inside.
bool in_tile_memory(std::uint32_t start, std::uint32_t end) {
  return start >= tile_memory_base && end <= tile_memory_end;
}

// Each offset must be a multiple of 4 and appear only once. A set of the offsets seen so far
// catches a repeat: offsets 0, 4, 0 fail at the third write.
Result check_device_config_writes(const std::vector<DeviceConfigWrite>& writes) {
  std::unordered_set<std::uint32_t> registers;
  registers.reserve(writes.size());
  for (const auto& write : writes) {
    if (write.offset % 4 != 0 || !registers.insert(write.offset).second) {
      return fail("unaligned or duplicate device configuration write");
    }
  }
  return {};
}

// Checks each segment of one tile against the segment rule, then looks for overlaps. The data
// length comes from `segments` when one is given, because the data then lives outside the records;
// otherwise it comes from the record. `ranges` is scratch storage that is reused across tiles and
// cleared here. Segments with zero memory size occupy nothing and are left out, so they may share
// an address with another segment.
Result check_segments(const TileImage& tile, std::size_t tile_index,
                      const detail::SegmentLayout* segments,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  ranges.clear();
  ranges.reserve(tile.segments.size());
  for (std::size_t index = 0; index < tile.segments.size(); ++index) {
    const Segment& segment = tile.segments[index];
    const std::size_t data_size =
        segments != nullptr ? segments->length(tile_index, index) : segment.data.size();
    const auto end = detail::checked_segment_end(tile.physical_tile, segment, data_size);
    if (!end) return std::unexpected(end.error());
    if (segment.memory_size != 0) ranges.emplace_back(segment.address, *end);
  }
  // Once the ranges are sorted by start, any overlap shows between neighbours. [0x100,0x180)
  // followed by [0x140,0x200) overlaps because 0x180 > 0x140. Ranges that only touch, where one
  // end equals the next start, pass.
  std::sort(ranges.begin(), ranges.end());
  const auto overlap =
      std::adjacent_find(ranges.begin(), ranges.end(),
                         [](const auto& a, const auto& b) { return a.second > b.first; });
  if (overlap != ranges.end()) {
    const auto& first = *overlap;
    const auto& second = *std::next(overlap);
    return fail(fmt::format("overlapping segments on tile {}: 0x{:x}..0x{:x} and 0x{:x}..0x{:x}",
                            tile.physical_tile, first.first, first.second, second.first,
                            second.second));
  }
  return {};
}

// Fills `tile_set` with each physical tile number in turn, which the later checks use to resolve
// tile references. A repeated number fails before its segments are checked.
Result check_tiles(const std::vector<TileImage>& tiles, const detail::SegmentLayout* segments,
                   TileSet& tile_set) {
  tile_set.reserve(tiles.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (std::size_t index = 0; index < tiles.size(); ++index) {
    const TileImage& tile = tiles[index];
    if (!tile_set.insert(tile.physical_tile).second) {
      return fail(fmt::format("duplicate physical tile {}", tile.physical_tile));
    }
    if (auto checked = check_segments(tile, index, segments, ranges); !checked) return checked;
  }
  return {};
}

// A plan must name a known tile, each tile may have at most one plan, and the steps' local_index
// values must run 0, 1, 2 and so on in order.
Result check_profile_plans(const std::vector<TileProfilePlan>& plans, const TileSet& tile_set) {
  std::unordered_set<std::uint32_t> profiled;
  profiled.reserve(plans.size());
  for (const auto& plan : plans) {
    bool valid =
        tile_set.contains(plan.physical_tile) && profiled.insert(plan.physical_tile).second;
    for (std::size_t position = 0; valid && position < plan.steps.size(); ++position) {
      valid = plan.steps[position].local_index == position;
    }
    if (!valid) return fail("invalid tile profile plan");
  }
  return {};
}

// Symbols need a name. Regions need a name, a nonzero size, an address plus size that does not
// overflow, and either the no-tile marker or a known tile. A single message covers every failure.
Result check_debug_map(const Application& application, const TileSet& tile_set) {
  const bool symbols_valid =
      std::ranges::none_of(application.debug_symbols, [](const auto& s) { return s.name.empty(); });
  const bool regions_valid = std::ranges::all_of(application.debug_regions, [&](const auto& r) {
    return !r.name.empty() && r.size != 0 && checked_add(r.address, r.size).has_value() &&
           (r.physical_tile == debug_region_no_tile || tile_set.contains(r.physical_tile));
  });
  if (!symbols_valid || !regions_valid) return fail("invalid package debug map");
  return {};
}

// Each slice's size must fit 32 bits before it is added to the tile address. The resulting range
// must lie in tile memory on a known tile.
Result check_binding_slices(const Binding& binding, const TileSet& tile_set) {
  for (const auto& slice : binding.slices) {
    const auto size = detail::checked_cast<std::uint32_t>(slice.size);
    if (!size) return fail(fmt::format("binding {} slice is too large", binding.name));
    const auto end = checked_add(slice.tile_address, *size);
    if (!end) return fail("binding address overflow");
    if (!tile_set.contains(slice.tile) || !in_tile_memory(slice.tile_address, *end)) {
      return fail(fmt::format("binding {} references invalid tile memory", binding.name));
    }
  }
  return {};
}

// Inputs, outputs and weights share one name space, so a name used in two lists fails as a
// duplicate. byte_len is called only for its failure.
Result check_bindings(const Application& application, const TileSet& tile_set) {
  std::unordered_set<std::string_view> names;
  names.reserve(application.inputs.size() + application.outputs.size() +
                application.weights.size());
  for (const auto* list : {&application.inputs, &application.outputs, &application.weights}) {
    for (const auto& binding : *list) {
      if (binding.name.empty() || !names.insert(binding.name).second) {
        return fail(fmt::format("empty or duplicate binding {}", binding.name));
      }
      if (auto length = binding.byte_len(); !length) return std::unexpected(length.error());
      if (auto checked = check_binding_slices(binding, tile_set); !checked) return checked;
    }
  }
  return {};
}

// Maps each page index to its size. A repeated index fails, and so does an attach-order entry that
// names no page.
Result build_page_table(const HostExchange& host_exchange, PageTable& pages) {
  pages.reserve(host_exchange.pages.size());
  for (const auto& page : host_exchange.pages) {
    if (!pages.emplace(page.index, page.size).second) return fail("invalid host page table");
  }
  const bool attach_order_valid = std::ranges::all_of(
      host_exchange.attach_order, [&](std::uint32_t index) { return pages.contains(index); });
  if (!attach_order_valid) return fail("invalid host page table");
  return {};
}

// Checked only when there are host calls. The 4-byte command word at command_offset must fit
// inside command_page, so offset 12 needs a page of at least 16 bytes.
Result check_startup_command(const HostExchange& host_exchange, const PageTable& pages) {
  if (host_exchange.calls.empty()) return {};
  const auto page = pages.find(host_exchange.command_page);
  const auto command_end = checked_add(host_exchange.command_offset, std::uint64_t{4});
  if (page == pages.end() || !command_end || *command_end > page->second) {
    return fail("invalid host startup protocol");
  }
  return {};
}

// A slice must name a known page and end within that page's size. Its file range only needs to
// avoid overflow.
Result check_host_slices(const HostCall& call, const std::vector<HostSlice>& slices,
                         const PageTable& pages) {
  for (const auto& slice : slices) {
    const auto page = pages.find(slice.page);
    if (page == pages.end())
      return fail(fmt::format("host call {} references missing page", call.name));
    const auto page_end = checked_add(slice.page_offset, slice.size);
    if (!page_end || *page_end > page->second || !checked_add(slice.file_offset, slice.size)) {
      return fail(fmt::format("host call {} has an invalid slice range", call.name));
    }
  }
  return {};
}

// Each call needs at least one invocation, and batch boundaries that cover its input and output
// slices; these are checked before the slices themselves.
Result check_host_calls(const HostExchange& host_exchange, const PageTable& pages) {
  for (const auto& call : host_exchange.calls) {
    if (call.invocations == 0)
      return fail(fmt::format("host call {} has no invocations", call.name));
    if (auto checked =
            validate_host_batch_ends(call, "input", call.input_batch_ends, call.inputs.size());
        !checked) {
      return checked;
    }
    if (auto checked =
            validate_host_batch_ends(call, "output", call.output_batch_ends, call.outputs.size());
        !checked) {
      return checked;
    }
    if (auto checked = check_host_slices(call, call.inputs, pages); !checked) return checked;
    if (auto checked = check_host_slices(call, call.outputs, pages); !checked) return checked;
  }
  return {};
}

}  // namespace

// Boundaries are exclusive slice counts that must strictly rise and end exactly at `count`. For 5
// slices, {2, 5} passes, while {2, 2, 5} and {3, 4} fail. An empty list passes only when count is
// 0.
std::expected<void, PackageError> validate_host_batch_ends(const HostCall& call,
                                                           std::string_view label,
                                                           std::span<const std::uint32_t> ends,
                                                           std::size_t count) {
  std::size_t covered = 0;
  for (const std::uint32_t end : ends) {
    const auto value = detail::checked_cast<std::size_t>(end);
    if (!value) return fail("host batch index exceeds usize");
    if (*value <= covered || *value > count) {
      return fail(
          fmt::format("host call {} has invalid {} batch boundary {}", call.name, label, end));
    }
    covered = *value;
  }
  if (covered != count) {
    return fail(fmt::format("host call {} {} batches cover {} of {} slices", call.name, label,
                            covered, count));
  }
  return {};
}

namespace detail {

// Runs the checks in a fixed order. The tile checks come first because later checks need the tile
// set, and the page table is built before the startup command and host calls are checked. A null
// `segments` means each segment's own data gives its length.
std::expected<void, PackageError> validate_package(const Application& application,
                                                   const SegmentLayout* segments) {
  if (application.tiles.empty()) return fail("application has no tiles");
  if (auto checked = check_device_config_writes(application.device_config_writes); !checked) {
    return checked;
  }
  TileSet tile_set;
  if (auto checked = check_tiles(application.tiles, segments, tile_set); !checked) return checked;
  if (auto checked = check_profile_plans(application.profile_tiles, tile_set); !checked) {
    return checked;
  }
  if (auto checked = check_debug_map(application, tile_set); !checked) return checked;
  if (auto checked = check_bindings(application, tile_set); !checked) return checked;
  const HostExchange& host_exchange = application.host_exchange;
  PageTable pages;
  if (auto checked = build_page_table(host_exchange, pages); !checked) return checked;
  if (auto checked = check_startup_command(host_exchange, pages); !checked) return checked;
  return check_host_calls(host_exchange, pages);
}

}  // namespace detail

// The records hold their own segment data, so no layout is passed.
std::expected<void, PackageError> Application::validate() const {
  return detail::validate_package(*this, nullptr);
}

}  // namespace quv_package
