// The package reader: one framed package message to a valid Application. Fields are read in a
// fixed order, which decides which failure a message with several faults reports.
#include <array>
#include <string>
#include <utility>

#include "capnp_error.hpp"
#include "capnp_values.hpp"
#include "framed_message.hpp"
#include "log_emit.hpp"
#include "quv_package/format.hpp"
#include "quv_package/package_codec.hpp"
#include "quv_package/records.hpp"
#include "utf8.hpp"

namespace quv_package {
namespace {

namespace app = application_capnp;
using detail::convert_list;
using detail::read_list;
using detail::read_text;

template <class T>
using Expected = std::expected<T, PackageError>;

std::unexpected<PackageError> incompatible_header() {
  return std::unexpected(PackageError::invalid("incompatible package header"));
}

Expected<Segment> read_segment(app::Segment::Reader reader) {
  Segment segment;
  segment.address = reader.getAddress();
  segment.memory_size = reader.getMemorySize();
  const auto data = reader.getData();
  segment.data.assign(data.begin(), data.end());
  segment.flags = reader.getFlags();
  return segment;
}

Expected<TileImage> read_tile(app::TileImage::Reader reader) {
  TileImage tile;
  tile.physical_tile = reader.getPhysicalTile();
  tile.entry_point = reader.getEntryPoint();
  tile.command_address = reader.getCommandAddress();
  tile.diagnostic_address = reader.getDiagnosticAddress();
  auto segments = read_list<Segment>(reader.getSegments(), read_segment);
  if (!segments) return std::unexpected(std::move(segments).error());
  tile.segments = std::move(*segments);
  return tile;
}

RegionSlice read_region_slice(app::RegionSlice::Reader reader) {
  return RegionSlice{reader.getTile(), reader.getTileAddress(), reader.getFileOffset(),
                     reader.getSize()};
}

Expected<Binding> read_binding(app::Binding::Reader reader) {
  Binding binding;
  auto name = read_text(reader.getName());
  if (!name) return std::unexpected(std::move(name).error());
  binding.name = std::move(*name);
  auto dtype = read_text(reader.getDtype());
  if (!dtype) return std::unexpected(std::move(dtype).error());
  binding.dtype = std::move(*dtype);
  binding.shape = detail::read_numbers(reader.getShape());
  binding.slices = convert_list<RegionSlice>(reader.getSlices(), read_region_slice);
  return binding;
}

Expected<HostCall> read_host_call(app::HostCall::Reader reader) {
  HostCall call;
  auto name = read_text(reader.getName());
  if (!name) return std::unexpected(std::move(name).error());
  call.name = std::move(*name);
  call.command = reader.getCommand();
  call.phases = reader.getPhases();
  call.invocations = reader.getInvocations();
  call.inputs = read_host_slices(reader.getInputs());
  call.outputs = read_host_slices(reader.getOutputs());
  call.input_batch_ends = detail::read_numbers(reader.getInputBatchEnds());
  call.output_batch_ends = detail::read_numbers(reader.getOutputBatchEnds());
  return call;
}

Expected<EntryPoint> read_entry_point(app::EntryPoint::Reader reader) {
  auto name = read_text(reader.getName());
  if (!name) return std::unexpected(std::move(name).error());
  return EntryPoint{std::move(*name), reader.getCommand(), reader.getExternalSyncs()};
}

Expected<DebugSymbol> read_debug_symbol(app::DebugSymbol::Reader reader) {
  auto name = read_text(reader.getName());
  if (!name) return std::unexpected(std::move(name).error());
  return DebugSymbol{std::move(*name), reader.getAddress()};
}

Expected<DebugRegion> read_debug_region(app::DebugRegion::Reader reader) {
  DebugRegion region;
  region.physical_tile = reader.getPhysicalTile();
  region.address = reader.getAddress();
  region.size = reader.getSize();
  auto name = read_text(reader.getName());
  if (!name) return std::unexpected(std::move(name).error());
  region.name = std::move(*name);
  return region;
}

// The header names the target generation; the first field that differs ends the check.
Expected<void> check_header(app::Application::Reader root) {
  if (root.getSchemaVersion() != package_schema_version) return incompatible_header();
  const auto target = read_text(root.getTarget());
  if (!target) return std::unexpected(target.error());
  if (*target != package_target || root.getTileMemoryBase() != tile_memory_base ||
      root.getTileMemorySize() != tile_memory_size) {
    return incompatible_header();
  }
  return {};
}

// Assigns the converted value to `field`, or passes the conversion's error on.
template <class T>
Expected<void> assign(T& field, Expected<T> converted) {
  if (!converted) return std::unexpected(std::move(converted).error());
  field = std::move(*converted);
  return {};
}

Expected<Application> read_application(app::Application::Reader root) {
  if (auto header = check_header(root); !header) return std::unexpected(header.error());
  auto compiler_version = read_text(root.getCompilerVersion());
  if (!compiler_version) return std::unexpected(std::move(compiler_version).error());
  Application application;
  application.compiler_version = std::move(*compiler_version);

  // Each field in turn; the first failing conversion ends the read.
  Expected<void> filled = assign(application.tiles, read_tiles(root.getTiles()));
  if (filled) filled = assign(application.inputs, read_bindings(root.getInputs()));
  if (filled) filled = assign(application.outputs, read_bindings(root.getOutputs()));
  if (filled) filled = assign(application.weights, read_bindings(root.getWeights()));
  if (filled) {
    filled = assign(application.host_exchange, read_host_exchange(root.getHostExchange()));
  }
  if (filled) {
    filled = assign(application.entry_points,
                    read_list<EntryPoint>(root.getEntryPoints(), read_entry_point));
  }
  if (filled) {
    application.device_config_writes = convert_list<DeviceConfigWrite>(
        root.getDeviceConfigWrites(), [](app::DeviceConfigWrite::Reader write) {
          return DeviceConfigWrite{write.getOffset(), write.getValue()};
        });
  }
  if (filled) {
    filled = assign(application.profile_tiles, read_profile_tiles(root.getProfileTiles()));
  }
  if (filled) {
    filled = assign(application.debug_symbols,
                    read_list<DebugSymbol>(root.getDebugSymbols(), read_debug_symbol));
  }
  if (filled) {
    filled = assign(application.debug_regions,
                    read_list<DebugRegion>(root.getDebugRegions(), read_debug_region));
  }
  if (!filled) return std::unexpected(std::move(filled).error());
  return application;
}

}  // namespace

std::expected<std::vector<TileImage>, PackageError> read_tiles(
    capnp::List<app::TileImage>::Reader list) {
  return detail::guard_capnp([&] { return read_list<TileImage>(list, read_tile); });
}

std::expected<std::vector<Binding>, PackageError> read_bindings(
    capnp::List<app::Binding>::Reader list) {
  return detail::guard_capnp([&] { return read_list<Binding>(list, read_binding); });
}

std::expected<HostExchange, PackageError> read_host_exchange(app::HostExchange::Reader reader) {
  return detail::guard_capnp([&]() -> Expected<HostExchange> {
    HostExchange host_exchange;
    host_exchange.startup_mark = reader.getStartupMark();
    host_exchange.command_page = reader.getCommandPage();
    host_exchange.command_offset = reader.getCommandOffset();
    host_exchange.pages = convert_list<HostPage>(reader.getPages(), [](app::HostPage::Reader page) {
      return HostPage{page.getIndex(), page.getSize()};
    });
    host_exchange.attach_order = detail::read_numbers(reader.getAttachOrder());
    auto calls = read_list<HostCall>(reader.getCalls(), read_host_call);
    if (!calls) return std::unexpected(std::move(calls).error());
    host_exchange.calls = std::move(*calls);
    return host_exchange;
  });
}

std::vector<HostSlice> read_host_slices(capnp::List<app::HostSlice>::Reader list) {
  return convert_list<HostSlice>(list, [](app::HostSlice::Reader slice) {
    return HostSlice{slice.getPage(), slice.getPageOffset(), slice.getFileOffset(),
                     slice.getSize()};
  });
}

std::expected<std::vector<TileProfilePlan>, PackageError> read_profile_tiles(
    capnp::List<app::TileProfilePlan>::Reader list) {
  return detail::guard_capnp([&] {
    return read_list<TileProfilePlan>(
        list, [](app::TileProfilePlan::Reader plan) -> Expected<TileProfilePlan> {
          const std::uint32_t physical_tile = plan.getPhysicalTile();
          auto steps = read_list<ProfileStep>(plan.getSteps(), ProfileStep::read);
          if (!steps) return std::unexpected(std::move(steps).error());
          return TileProfilePlan{physical_tile, std::move(*steps)};
        });
  });
}

std::expected<Application, PackageError> Application::read(std::span<const std::uint8_t> source) {
  return detail::guard_capnp([&]() -> Expected<Application> {
    detail::emit_event(LogLevel::Info, "reading application package");
    auto application = detail::read_framed_message<app::Application>(source, read_application);
    if (!application) return application;
    if (auto valid = application->validate(); !valid) return std::unexpected(valid.error());
    detail::emit_event(LogLevel::Info, "application package read", [&] {
      return std::array{LogField{"tiles", std::uint64_t{application->tiles.size()}},
                        LogField{"compiler", application->compiler_version}};
    });
    return application;
  });
}

}  // namespace quv_package
