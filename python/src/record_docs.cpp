#include "record_docs.hpp"

#include <algorithm>
#include <array>

namespace quv_package::python {
namespace {

struct Doc {
  std::string_view record;
  std::string_view field;  // empty for the record's own text
  const char* text;
};

constexpr auto docs = std::to_array<Doc>({
    {"Application", "",
     "A whole application package: tile images, tensor bindings, host exchange, entry points, "
     "register writes, profile plans and debug information. Read with Application.open(path) or "
     "Application.read(data); write with write() or save(path)."},
    {"Application", "compiler_version",
     "Version text of the tool that produced the package; carried through unchanged."},
    {"Application", "tiles",
     "One TileImage per physical tile that has a memory image; a package needs at least one. "
     "Assigning or constructing copies each TileImage, segment data included: a list of "
     "TileImage and the package hold the data twice until the list goes, a generator once."},
    {"Application", "inputs", "The application's input tensors."},
    {"Application", "outputs",
     "The output tensors, in the order in which their images follow one another in a runtime "
     "output buffer."},
    {"Application", "weights", "The application's weight tensors."},
    {"Application", "host_exchange", "How the host exchanges data with the running application."},
    {"Application", "entry_points", "Named entry points."},
    {"Application", "device_config_writes", "Device configuration register writes."},
    {"Application", "profile_tiles", "Per-tile cycle-profiling plans."},
    {"Application", "debug_symbols", "Debug symbols."},
    {"Application", "debug_regions", "Debug regions."},

    {"TileImage", "", "The loadable content of one physical tile."},
    {"TileImage", "physical_tile", "Physical tile number; unique within the package."},
    {"TileImage", "entry_point", "Tile memory address of the tile's entry point."},
    {"TileImage", "command_address", "Tile memory address of the tile's command location."},
    {"TileImage", "diagnostic_address", "Tile memory address of the tile's diagnostic location."},
    {"TileImage", "segments", "The tile's memory segments."},

    {"Segment", "", "One contiguous range of tile memory."},
    {"Segment", "address", "First byte address of the range in tile memory."},
    {"Segment", "memory_size", "Length of the range in bytes."},
    {"Segment", "data",
     "Initial contents of the start of the range (bytes); at most memory_size bytes, the rest of "
     "the range is zero."},
    {"Segment", "flags", "Segment flags; carried through unchanged."},

    {"Binding", "", "One named tensor: an input, an output or a weight."},
    {"Binding", "name",
     "Tensor name; non-empty and unique across inputs, outputs and weights together."},
    {"Binding", "dtype", "Element type name (\"u8\", \"f32\", ...); carried through unchanged."},
    {"Binding", "shape", "Dimensions; carried through unchanged."},
    {"Binding", "slices",
     "The pieces of the tensor's byte image and where each lies in tile memory."},

    {"RegionSlice", "", "One piece of a binding's byte image placed in one tile's memory."},
    {"RegionSlice", "tile", "Physical tile number holding the piece."},
    {"RegionSlice", "tile_address", "First byte address of the piece in that tile's memory."},
    {"RegionSlice", "file_offset", "Byte offset of the piece within the binding's byte image."},
    {"RegionSlice", "size", "Length of the piece in bytes."},

    {"HostExchange", "", "How the host exchanges data with the running application."},
    {"HostExchange", "startup_mark", "Start-up marker word; carried through unchanged."},
    {"HostExchange", "command_page",
     "Index of the host page that holds the 4-byte start-up command word."},
    {"HostExchange", "command_offset", "Byte offset of that command word within the page."},
    {"HostExchange", "pages", "Host memory pages."},
    {"HostExchange", "attach_order", "Page indexes in the order in which pages are attached."},
    {"HostExchange", "calls", "Host calls."},

    {"HostPage", "", "One host memory page."},
    {"HostPage", "index", "Page index, by which slices and the command location name the page."},
    {"HostPage", "size", "Page length in bytes."},

    {"HostSlice", "", "A piece of the host file placed in a host page."},
    {"HostSlice", "page", "Index of the host page holding the slice."},
    {"HostSlice", "page_offset", "Byte offset of the slice within that page."},
    {"HostSlice", "file_offset", "Byte offset of the slice within the host file."},
    {"HostSlice", "size", "Length of the slice in bytes."},

    {"HostCall", "", "A call the device makes to the host."},
    {"HostCall", "name", "Call name, used in validation messages."},
    {"HostCall", "command", "Command value of the call; carried through unchanged."},
    {"HostCall", "phases", "Phases value of the call; carried through unchanged."},
    {"HostCall", "inputs", "Host slices read by the call."},
    {"HostCall", "outputs", "Host slices written by the call."},
    {"HostCall", "invocations", "Number of invocations; not 0."},
    {"HostCall", "input_batch_ends",
     "Cumulative exclusive ends of the input batches: entry k counts the slices of batches 0..k."},
    {"HostCall", "output_batch_ends", "Cumulative exclusive ends of the output batches."},

    {"EntryPoint", "", "A named entry point of the application."},
    {"EntryPoint", "name", "Entry point name."},
    {"EntryPoint", "command", "Command value of the entry point; carried through unchanged."},
    {"EntryPoint", "external_syncs",
     "External synchronisations value of the entry point; carried through unchanged."},

    {"DeviceConfigWrite", "", "A device configuration register write."},
    {"DeviceConfigWrite", "offset",
     "Register byte offset; a multiple of 4 and unique within the package."},
    {"DeviceConfigWrite", "value", "Value to write."},

    {"TileProfilePlan", "", "What is profiled on one tile."},
    {"TileProfilePlan", "physical_tile", "A tile of the package; at most one plan per tile."},
    {"TileProfilePlan", "steps",
     "The profiled steps in order; each step's local_index equals its position."},

    {"DebugSymbol", "", "A debug symbol."},
    {"DebugSymbol", "name", "Symbol name; non-empty."},
    {"DebugSymbol", "address", "Symbol address."},

    {"DebugRegion", "", "A debug region of tile memory."},
    {"DebugRegion", "physical_tile",
     "Tile the region belongs to, or 0xFFFFFFFF for a region bound to no tile."},
    {"DebugRegion", "address", "First byte address of the region."},
    {"DebugRegion", "size", "Region length in bytes; non-zero."},
    {"DebugRegion", "name", "Region name; non-empty."},

    {"ProfileReport", "",
     "The cycles of a profiled run: per tile, each step that ran and its two cycle-counter "
     "readings. Made by Application.profile_report, read with ProfileReport.read or open."},
    {"ProfileReport", "clock_hz",
     "Clock frequency in hertz, as given by the producer; 0 when unknown."},
    {"ProfileReport", "tiles", "One TileProfile per profiled tile, in plan order."},

    {"TileProfile", "", "The samples of one profiled tile."},
    {"TileProfile", "physical_tile", "Physical tile number."},
    {"TileProfile", "samples", "One CycleSample per profiled step of the tile, in plan order."},

    {"CycleSample", "", "One step that ran and the cycle counter readings around it."},
    {"CycleSample", "step", "Description of the step that ran."},
    {"CycleSample", "start_cycle", "Cycle counter reading when the step started."},
    {"CycleSample", "end_cycle",
     "Cycle counter reading when it ended; below start_cycle when the 32-bit counter wrapped."},

    {"ProfileStep", "", "One profiled step of a tile's plan."},
    {"ProfileStep", "local_index", "Zero-based position of the step within its tile's plan."},
    {"ProfileStep", "phase", "Phase number of the step."},
    {"ProfileStep", "epoch", "Epoch number of the step."},
    {"ProfileStep", "operation", "Name of the operation the step belongs to; may be empty."},
    {"ProfileStep", "kind", "What the step does: a StepKind."},
    {"ProfileStep", "kernel", "Name of the kernel the step runs; may be empty."},
    {"ProfileStep", "metadata",
     "Free-form name/value annotations, in the producer's order; names need not be unique."},
    {"ProfileStep", "exchange_activities", "Exchange activity of the step."},
    {"ProfileStep", "exchange_event_cycles", "Exchange event cycle count of the step."},

    {"ProfileMetadata", "", "A name/value annotation of a profiled step."},
    {"ProfileMetadata", "name", "Annotation name (for example \"reason\")."},
    {"ProfileMetadata", "value", "Annotation value, always text."},

    {"ProfileExchangeActivity", "", "One exchange activity of a profiled step."},
    {"ProfileExchangeActivity", "fanout", "Fan-out count of the activity."},
    {"ProfileExchangeActivity", "paired", "Whether the activity is paired with a partner's."},
    {"ProfileExchangeActivity", "kind", "What the activity does: an ExchangeActivityKind."},
    {"ProfileExchangeActivity", "start_cycle", "Cycle at which the activity starts."},
    {"ProfileExchangeActivity", "end_cycle", "Cycle at which it ends."},
});

}  // namespace

const char* record_doc(std::string_view record, std::string_view field) {
  const auto found = std::ranges::find_if(
      docs, [&](const Doc& doc) { return doc.record == record && doc.field == field; });
  return found == docs.end() ? "" : found->text;
}

}  // namespace quv_package::python
