// The package writer: a valid Application to one framed package message. Objects are allocated in
// a fixed order, so equal packages give identical bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <kj/debug.h>

#include "codec/capnp_values.hpp"
#include "codec/encoded_size.hpp"
#include "codec/profile_step_codec.hpp"
#include "codec/text_check.hpp"
#include "framing/message_writer.hpp"
#include "framing/zeroed_memory.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"
#include "quv_package/records.hpp"
#include "support/capnp_error.hpp"
#include "support/log_emit.hpp"
#include "validation/validator.hpp"

namespace quv_package {
namespace {

namespace app = application_capnp;
using detail::fill_list;
using detail::list_count;
using detail::SegmentLayout;
using detail::TextCheck;

// Asks `source` for every segment's length; refuses records that hold data of their own.
std::expected<SegmentLayout, PackageError> layout_from(const Application& application,
                                                       const SegmentSource& source) {
  SegmentLayout layout;
  layout.reserve(application);
  for (std::size_t t = 0; t < application.tiles.size(); ++t) {
    layout.begin_tile();
    const auto& segments = application.tiles[t].segments;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      if (!segments[s].data.empty()) {
        return std::unexpected(PackageError::invalid(fmt::format(
            "tiles[{}].segments[{}].data holds data, but the segment source supplies it", t, s)));
      }
      layout.add(source.size(t, s));
    }
  }
  return layout;
}

// Whether the records' segment data goes into the message or is left out of it, its room left
// untouched in memory known to hold zeros, for the caller to send from the records themselves.
enum class RecordData { copied, left_out };

// Sets each segment's data, in the order in which the tiles are written, from the records or
// from a source. In a message built in place, `place` has put every segment's data at the word
// the size walk found for it, which is where the builder will allocate it, before the build, so
// that it is written once, straight into the sink; `set` then checks each position. On the heap,
// `set` copies the data or has the source fill it.
class DataPlacement {
 public:
  // From the records, or from `source` when it is not null; `layout` holds the lengths and the
  // words the size walk found.
  DataPlacement(SegmentSource* source, const SegmentLayout& layout,
                RecordData record_data = RecordData::copied) noexcept
      : source_(source), layout_(layout), record_data_(record_data) {}

  // Fails with the source's first error.
  std::expected<void, PackageError> place(detail::MessageWriter& writer,
                                          const Application& application) {
    if (!writer.in_place()) return {};
    placed_ = true;
    positions_.reserve(layout_.count());
    std::size_t index = 0;
    for (std::size_t t = 0; t < application.tiles.size(); ++t) {
      const auto& segments = application.tiles[t].segments;
      for (std::size_t s = 0; s < segments.size(); ++s, ++index) {
        writer.zero_words_until(layout_.word(index));
        if (source_ == nullptr && record_data_ == RecordData::left_out) {
          positions_.push_back(writer.append_room(segments[s].data.size()).data());
          continue;
        }
        if (source_ == nullptr) {
          positions_.push_back(writer.append_bytes(segments[s].data));
          continue;
        }
        const auto room = writer.append_room(layout_.length(index));
        positions_.push_back(room.data());
        if (auto filled = source_->fill(t, s, room); !filled) return filled;
      }
    }
    return {};
  }

  void set(app::Segment::Builder builder, std::size_t tile, std::size_t index,
           const Segment& segment) {
    if (placed_) {
      const auto data = builder.initData(list_count(layout_.length(tile, index)));
      KJ_REQUIRE(next_ < positions_.size() && data.begin() == positions_[next_],
                 "segment data was not placed where the builder allocates it");
      ++next_;
    } else if (source_ == nullptr) {
      builder.setData(detail::as_data(segment.data));
    } else {
      auto data = builder.initData(list_count(layout_.length(tile, index)));
      if (auto filled = source_->fill(tile, index, {data.begin(), data.size()});
          !filled && !failure_) {
        failure_ = std::move(filled).error();
      }
    }
  }

  // Where each segment's data begins in a message built in place, in tile order and then segment
  // order.
  [[nodiscard]] const std::vector<const std::uint8_t*>& positions() const noexcept {
    return positions_;
  }

  // The source's first error while the message was built on the heap.
  [[nodiscard]] std::expected<void, PackageError> result() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return {};
  }

 private:
  SegmentSource* source_;
  const SegmentLayout& layout_;
  RecordData record_data_;
  bool placed_ = false;
  std::vector<const std::uint8_t*> positions_;
  std::size_t next_ = 0;
  std::optional<PackageError> failure_;
};

void fill_tiles(capnp::List<app::TileImage>::Builder list, const std::vector<TileImage>& tiles,
                DataPlacement& data) {
  for (std::size_t t = 0; t < std::min<std::size_t>(list.size(), tiles.size()); ++t) {
    const TileImage& tile = tiles[t];
    auto builder = list[static_cast<unsigned>(t)];
    builder.setPhysicalTile(tile.physical_tile);
    builder.setEntryPoint(tile.entry_point);
    builder.setCommandAddress(tile.command_address);
    builder.setDiagnosticAddress(tile.diagnostic_address);
    auto segments = builder.initSegments(list_count(tile.segments.size()));
    for (std::size_t s = 0; s < std::min<std::size_t>(segments.size(), tile.segments.size()); ++s) {
      const Segment& segment = tile.segments[s];
      auto segment_builder = segments[static_cast<unsigned>(s)];
      segment_builder.setAddress(segment.address);
      segment_builder.setMemorySize(segment.memory_size);
      data.set(segment_builder, t, s, segment);
      segment_builder.setFlags(segment.flags);
    }
  }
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

// What every write finds before it builds: each segment's data length and where the size walk
// placed it, and the words of the message once the package is valid and can be encoded.
struct Measured {
  SegmentLayout segments;
  std::uint64_t words = 0;

  [[nodiscard]] detail::EncodingCheck check() noexcept { return {.segments = &segments}; }
};

// Validates `application` (with the lengths `source` gives, when it is not null) and measures its
// message. With `texts`, also refuses a text that is not UTF-8, which a build finds as it copies.
std::expected<Measured, PackageError> measure(const Application& application, SegmentSource* source,
                                              bool texts = false) {
  Measured measured;
  if (source != nullptr) {
    auto found = layout_from(application, *source);
    if (!found) return std::unexpected(std::move(found).error());
    measured.segments = std::move(*found);
    if (auto valid = detail::validate_package(application, &measured.segments); !valid) {
      return std::unexpected(std::move(valid).error());
    }
  } else {
    if (auto valid = application.validate(); !valid)
      return std::unexpected(std::move(valid).error());
    measured.segments = SegmentLayout::of_records(application);
  }
  auto check = measured.check();
  check.texts = texts;
  const auto words = detail::encoded_words(application, check);
  if (!words) return detail::write_refusal(application, measured.check());
  measured.words = *words;
  return measured;
}

// Builds the message `measured` found with `writer` and finishes it; `data` places the segment
// data.
std::expected<void, PackageError> build(const Application& application, Measured& measured,
                                        detail::MessageWriter& writer, DataPlacement& data) {
  if (auto placed = data.place(writer, application); !placed) return placed;
  auto texts = TextCheck::checking();
  write_application(writer.builder().initRoot<app::Application>(), application, texts, data);
  if (auto filled = std::move(data).result(); !filled) return filled;
  if (!texts.all_valid()) return detail::write_refusal(application, measured.check());
  // Texts are checked while they are copied: the write goes ahead only now, and a refused write
  // logs nothing.
  detail::emit_event(LogLevel::Info, "writing application package", [&] {
    return std::array{LogField{"tiles", std::uint64_t{application.tiles.size()}}};
  });
  writer.commit();
  detail::emit_event(LogLevel::Info, "application package written");
  return {};
}

// `Application::write`, segment data from the records or from `source` when it is not null.
std::expected<void, PackageError> write_package(const Application& application,
                                                std::vector<std::uint8_t>& sink,
                                                SegmentSource* source) {
  return detail::guard_capnp([&]() -> std::expected<void, PackageError> {
    auto measured = measure(application, source);
    if (!measured) return std::unexpected(measured.error());
    detail::MessageWriter writer(sink, measured->words);
    DataPlacement data(source, measured->segments);
    return build(application, *measured, writer, data);
  });
}

// Hands the message built in place in `message`, whose segment data was left out at `positions`,
// to `sink`: the bytes between two segments from `message`, each segment's data from the records.
std::expected<void, PackageError> send_pieces(const Application& application,
                                              std::span<const std::uint8_t> message,
                                              const std::vector<const std::uint8_t*>& positions,
                                              const ByteSink& sink) {
  const std::uint8_t* sent = message.data();
  std::size_t next = 0;
  for (const auto& tile : application.tiles) {
    for (const auto& segment : tile.segments) {
      KJ_REQUIRE(next < positions.size(), "segment data was not placed");
      const std::uint8_t* const at = positions[next++];
      if (auto sent_before = sink({sent, static_cast<std::size_t>(at - sent)}); !sent_before) {
        return sent_before;
      }
      if (auto sent_data = sink(segment.data); !sent_data) return sent_data;
      sent = at + segment.data.size();
    }
  }
  return sink({sent, static_cast<std::size_t>(message.data() + message.size() - sent)});
}

std::unexpected<PackageError> wrong_destination(std::span<const std::uint8_t> destination,
                                                std::size_t takes) {
  return std::unexpected(PackageError::invalid(fmt::format(
      "the destination holds {} bytes; the package takes {}", destination.size(), takes)));
}

}  // namespace

std::expected<std::size_t, PackageError> Application::encoded_size() const {
  return detail::guard_capnp([&]() -> std::expected<std::size_t, PackageError> {
    const auto measured = measure(*this, nullptr, true);
    if (!measured) return std::unexpected(measured.error());
    if (const auto bytes = detail::MessageWriter::one_segment_bytes(measured->words)) return *bytes;
    std::vector<std::uint8_t> built;
    if (auto written = write(built); !written) return std::unexpected(written.error());
    return built.size();
  });
}

std::expected<void, PackageError> Application::write_into(
    std::span<std::uint8_t> destination) const {
  return detail::guard_capnp([&]() -> std::expected<void, PackageError> {
    // Texts too, so that every refusal of `write` comes before the destination's size.
    auto measured = measure(*this, nullptr, true);
    if (!measured) return std::unexpected(measured.error());
    const auto bytes = detail::MessageWriter::one_segment_bytes(measured->words);
    if (bytes && destination.size() != *bytes) return wrong_destination(destination, *bytes);
    if (!bytes) {
      // Several segments: only the build knows their sizes.
      std::vector<std::uint8_t> built;
      if (auto written = write(built); !written) return written;
      if (destination.size() != built.size()) return wrong_destination(destination, built.size());
      std::ranges::copy(built, destination.begin());
      return {};
    }
    detail::MessageWriter writer(destination, measured->words, detail::BufferContents::any);
    DataPlacement data(nullptr, measured->segments);
    return build(*this, *measured, writer, data);
  });
}

std::expected<void, PackageError> Application::write_streamed(const ByteSink& sink) const {
  return detail::guard_capnp([&]() -> std::expected<void, PackageError> {
    auto measured = measure(*this, nullptr);
    if (!measured) return std::unexpected(measured.error());
    const auto bytes = detail::MessageWriter::one_segment_bytes(measured->words);
    if (!bytes) {
      std::vector<std::uint8_t> built;
      if (auto written = write(built); !written) return written;
      return sink(built);
    }
    const detail::ZeroedMemory message(*bytes);
    detail::MessageWriter writer(message.bytes(), measured->words, detail::BufferContents::zeros);
    DataPlacement data(nullptr, measured->segments, RecordData::left_out);
    if (auto built = build(*this, *measured, writer, data); !built) return built;
    return send_pieces(*this, message.bytes(), data.positions(), sink);
  });
}

std::expected<void, PackageError> Application::write(std::vector<std::uint8_t>& sink) const {
  return write_package(*this, sink, nullptr);
}

std::expected<void, PackageError> Application::write(std::vector<std::uint8_t>& sink,
                                                     SegmentSource& source) const {
  return write_package(*this, sink, &source);
}

}  // namespace quv_package
