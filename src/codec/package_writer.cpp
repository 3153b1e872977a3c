// The package writer: a valid Application to one framed package message. Objects are allocated in
// a fixed order, so equal packages give identical bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <kj/debug.h>

#include "codec/capnp_values.hpp"
#include "codec/encoded_size.hpp"
#include "codec/profile_step_codec.hpp"
#include "codec/text_check.hpp"
#include "framing/message_writer.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"
#include "quv_package/records.hpp"
#include "support/capnp_error.hpp"
#include "support/log_emit.hpp"

namespace quv_package {
namespace {

namespace app = application_capnp;
using detail::fill_list;
using detail::list_count;
using detail::TextCheck;

// Sets each segment's data, in the order in which the tiles are written: copied by the builder,
// or, in a message built in place, found where `place_segment_data` put it beforehand.
class DataPlacement {
 public:
  static DataPlacement copied() noexcept { return DataPlacement(nullptr); }
  static DataPlacement placed(const std::vector<const std::uint8_t*>& positions) noexcept {
    return DataPlacement(&positions);
  }

  void set(app::Segment::Builder builder, const Segment& segment) {
    if (positions_ == nullptr) {
      builder.setData(detail::as_data(segment.data));
      return;
    }
    const auto data = builder.initData(list_count(segment.data.size()));
    KJ_REQUIRE(next_ < positions_->size() && data.begin() == (*positions_)[next_],
               "segment data was not placed where the builder allocates it");
    ++next_;
  }

 private:
  explicit DataPlacement(const std::vector<const std::uint8_t*>* positions) noexcept
      : positions_(positions) {}

  const std::vector<const std::uint8_t*>* positions_;
  std::size_t next_ = 0;
};

// Puts every segment's data into a message built in place, where the builder will allocate it, so
// that it is copied once, straight from the record into the sink. This follows the allocation
// order of `write_application` up to the last segment data: the root pointer and struct, the
// compiler version and the target, the tile list, then for each tile its segment list followed by
// the data of each segment. `DataPlacement` checks every position against the builder's.
std::vector<const std::uint8_t*> place_segment_data(detail::MessageWriter& writer,
                                                    const Application& application) {
  std::vector<const std::uint8_t*> positions;
  if (!writer.in_place()) return positions;
  std::size_t segments = 0;
  for (const TileImage& tile : application.tiles) segments += tile.segments.size();
  positions.reserve(segments);
  writer.append_zero_words(1 + detail::struct_words<app::Application> +
                           detail::text_words(application.compiler_version.size()) +
                           detail::text_words(package_target.size()) + 1 +
                           application.tiles.size() * detail::struct_words<app::TileImage>);
  for (const TileImage& tile : application.tiles) {
    writer.append_zero_words(1 + tile.segments.size() * detail::struct_words<app::Segment>);
    for (const Segment& segment : tile.segments) {
      positions.push_back(writer.append_bytes(segment.data));
    }
  }
  return positions;
}

void fill_tiles(capnp::List<app::TileImage>::Builder list, const std::vector<TileImage>& tiles,
                DataPlacement& data) {
  fill_list(list, tiles, [&](app::TileImage::Builder builder, const TileImage& tile) {
    builder.setPhysicalTile(tile.physical_tile);
    builder.setEntryPoint(tile.entry_point);
    builder.setCommandAddress(tile.command_address);
    builder.setDiagnosticAddress(tile.diagnostic_address);
    fill_list(builder.initSegments(list_count(tile.segments.size())), tile.segments,
              [&](app::Segment::Builder segment_builder, const Segment& segment) {
                segment_builder.setAddress(segment.address);
                segment_builder.setMemorySize(segment.memory_size);
                data.set(segment_builder, segment);
                segment_builder.setFlags(segment.flags);
              });
  });
}

void fill_bindings(capnp::List<app::Binding>::Builder list, const std::vector<Binding>& bindings,
                   TextCheck& texts) {
  fill_list(list, bindings, [&](app::Binding::Builder builder, const Binding& binding) {
    builder.setName(texts.text(binding.name));
    builder.setDtype(texts.text(binding.dtype));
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

void write_host_slices(capnp::List<app::HostSlice>::Builder list,
                       const std::vector<HostSlice>& slices) {
  fill_list(list, slices, [](app::HostSlice::Builder builder, const HostSlice& slice) {
    builder.setPage(slice.page);
    builder.setPageOffset(slice.page_offset);
    builder.setFileOffset(slice.file_offset);
    builder.setSize(slice.size);
  });
}

void fill_host_exchange(app::HostExchange::Builder builder, const HostExchange& host_exchange,
                        TextCheck& texts) {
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
  fill_list(
      builder.initCalls(list_count(host_exchange.calls.size())), host_exchange.calls,
      [&](app::HostCall::Builder call_builder, const HostCall& call) {
        call_builder.setName(texts.text(call.name));
        call_builder.setCommand(call.command);
        call_builder.setPhases(call.phases);
        call_builder.setInvocations(call.invocations);
        detail::fill_numbers(
            call_builder.initInputBatchEnds(list_count(call.input_batch_ends.size())),
            call.input_batch_ends);
        detail::fill_numbers(
            call_builder.initOutputBatchEnds(list_count(call.output_batch_ends.size())),
            call.output_batch_ends);
        write_host_slices(call_builder.initInputs(list_count(call.inputs.size())), call.inputs);
        write_host_slices(call_builder.initOutputs(list_count(call.outputs.size())), call.outputs);
      });
}

void fill_profile_tiles(capnp::List<app::TileProfilePlan>::Builder list,
                        const std::vector<TileProfilePlan>& plans, TextCheck& texts) {
  fill_list(list, plans, [&](app::TileProfilePlan::Builder builder, const TileProfilePlan& plan) {
    builder.setPhysicalTile(plan.physical_tile);
    fill_list(builder.initSteps(list_count(plan.steps.size())), plan.steps,
              [&](profile_capnp::ProfileStep::Builder step_builder, const ProfileStep& step) {
                detail::write_profile_step(step_builder, step, texts);
              });
  });
}

void write_application(app::Application::Builder root, const Application& application,
                       TextCheck& texts, DataPlacement& data) {
  root.setSchemaVersion(package_schema_version);
  root.setCompilerVersion(texts.text(application.compiler_version));
  root.setTarget(capnp::Text::Reader(package_target.data(), package_target.size()));
  root.setTileMemoryBase(tile_memory_base);
  root.setTileMemorySize(tile_memory_size);
  fill_tiles(root.initTiles(list_count(application.tiles.size())), application.tiles, data);
  fill_bindings(root.initInputs(list_count(application.inputs.size())), application.inputs, texts);
  fill_bindings(root.initOutputs(list_count(application.outputs.size())), application.outputs,
                texts);
  fill_bindings(root.initWeights(list_count(application.weights.size())), application.weights,
                texts);
  fill_host_exchange(root.initHostExchange(), application.host_exchange, texts);
  fill_list(root.initEntryPoints(list_count(application.entry_points.size())),
            application.entry_points,
            [&](app::EntryPoint::Builder builder, const EntryPoint& entry) {
              builder.setName(texts.text(entry.name));
              builder.setCommand(entry.command);
              builder.setExternalSyncs(entry.external_syncs);
            });
  fill_list(root.initDeviceConfigWrites(list_count(application.device_config_writes.size())),
            application.device_config_writes,
            [](app::DeviceConfigWrite::Builder builder, const DeviceConfigWrite& write) {
              builder.setOffset(write.offset);
              builder.setValue(write.value);
            });
  fill_profile_tiles(root.initProfileTiles(list_count(application.profile_tiles.size())),
                     application.profile_tiles, texts);
  fill_list(root.initDebugSymbols(list_count(application.debug_symbols.size())),
            application.debug_symbols,
            [&](app::DebugSymbol::Builder builder, const DebugSymbol& symbol) {
              builder.setName(texts.text(symbol.name));
              builder.setAddress(symbol.address);
            });
  fill_list(root.initDebugRegions(list_count(application.debug_regions.size())),
            application.debug_regions,
            [&](app::DebugRegion::Builder builder, const DebugRegion& region) {
              builder.setPhysicalTile(region.physical_tile);
              builder.setAddress(region.address);
              builder.setSize(region.size);
              builder.setName(texts.text(region.name));
            });
}

}  // namespace

std::expected<void, PackageError> Application::write(std::vector<std::uint8_t>& sink) const {
  return detail::guard_capnp([&]() -> std::expected<void, PackageError> {
    if (auto valid = validate(); !valid) return valid;
    detail::emit_event(LogLevel::Info, "writing application package", [&] {
      return std::array{LogField{"tiles", std::uint64_t{tiles.size()}}};
    });
    const auto words = detail::encoded_words(*this);
    if (!words) return detail::write_refusal(*this);
    detail::MessageWriter writer(sink, *words);
    const auto positions = place_segment_data(writer, *this);
    auto data = writer.in_place() ? DataPlacement::placed(positions) : DataPlacement::copied();
    auto texts = TextCheck::checking();
    write_application(writer.builder().initRoot<app::Application>(), *this, texts, data);
    if (!texts.all_valid()) return detail::write_refusal(*this);
    writer.commit();
    detail::emit_event(LogLevel::Info, "application package written");
    return {};
  });
}

}  // namespace quv_package
