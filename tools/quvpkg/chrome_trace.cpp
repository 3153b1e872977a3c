/*
 * Turns a profile report into trace-event JSON in one of two ways. chrome_trace builds the whole
 * document as a Json value. write_chrome_trace streams the same document through a JsonTextWriter,
 * and chrome_trace_text gathers that stream into a string. Both share for_each_event, which yields
 * the process-name metadata first. For each tile it then yields the tile's name and sort-index
 * metadata, followed by one complete event per sample, with times counted from the tile's first
 * start.
 */
#include "chrome_trace.hpp"

#include "json_writer.hpp"
#include "profile_cycles.hpp"

namespace quvpkg {
namespace {

// Every event uses this one id, so all tiles appear as threads of a single process.
constexpr int process_id = 1;

std::string step_name(const quv_package::ProfileStep& step) {
  // With neither name recorded, the step kind's enumerant name is used, or "step" when the kind
  // has none.
  if (step.operation.empty() && step.kernel.empty()) {
    return std::string(quv_package::enumerant_name(step.kind).value_or("step"));
  }
  if (step.kernel.empty()) return step.operation;
  if (step.operation.empty()) return step.kernel;
  return step.operation + " / " + step.kernel;
}

// Metadata events carry no time. Thread 0 is used for the process name, and the tile number is
// used for the tile names.
Json metadata_event(std::string_view name, std::uint32_t thread, Json args) {
  return {
      {"name", name}, {"ph", "M"}, {"pid", process_id}, {"tid", thread}, {"args", std::move(args)}};
}

Json step_event(const quv_package::CycleSample& sample, std::uint32_t tile, double start_us,
                double duration_us) {
  const auto& step = sample.step;
  // The step's own fields as recorded, plus the counter readings and what they amount to.
  Json args = to_json(step, DataEncoding::omit);
  // These keys are assigned after to_json, so they replace any of the step's own fields of the
  // same name.
  args["start_cycle"] = sample.start_cycle;
  args["end_cycle"] = sample.end_cycle;
  args["cycles"] = sample_cycles(sample);
  return {{"name", step_name(step)},
          {"cat", quv_package::enumerant_name(step.kind).value_or("")},
          {"ph", "X"},
          {"ts", start_us},
          {"dur", duration_us},
          {"pid", process_id},
          {"tid", tile},
          {"args", std::move(args)}};
}

// Hands every event of the trace to `emit`, in order.
template <class Emit>
void for_each_event(const quv_package::ProfileReport& report, std::uint64_t clock_hz, Emit&& emit) {
  // clock_hz must be nonzero; at 500 MHz each cycle is 0.002 µs.
  const double microseconds_per_cycle = 1e6 / static_cast<double>(clock_hz);
  emit(metadata_event("process_name", 0, {{"name", "quv_package profile"}}));
  for (const auto& tile : report.tiles) {
    emit(metadata_event("thread_name", tile.physical_tile,
                        {{"name", "tile " + std::to_string(tile.physical_tile)}}));
    emit(metadata_event("thread_sort_index", tile.physical_tile,
                        {{"sort_index", tile.physical_tile}}));
    // The running start is 64-bit, so the sum over a long run does not wrap even though each gap
    // is 32-bit.
    std::uint64_t start = 0;  // cycles since the tile's first step started
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const auto& sample = tile.samples[i];
      if (i > 0) {
        // Measured from the previous start with the same one-wrap rule as a step's duration.
        start += static_cast<std::uint32_t>(sample.start_cycle - tile.samples[i - 1].start_cycle);
      }
      // ts and dur are in microseconds, as the trace format expects.
      emit(step_event(sample, tile.physical_tile,
                      static_cast<double>(start) * microseconds_per_cycle,
                      sample_cycles(sample) * microseconds_per_cycle));
    }
  }
}

// This sets only how viewers display times; the ts and dur values stay in microseconds.
constexpr std::string_view time_unit = "ns";

// Both paths use this helper, so the built and the streamed documents carry the same otherData.
Json other_data(std::uint64_t clock_hz) {
  return {{"clock_hz", clock_hz}};
}

}  // namespace

Json chrome_trace(const quv_package::ProfileReport& report, std::uint64_t clock_hz) {
  Json events = Json::array();
  // Every event is kept in memory here, unlike in write_chrome_trace.
  for_each_event(report, clock_hz, [&](Json event) { events.push_back(std::move(event)); });
  return {{"traceEvents", std::move(events)},
          {"displayTimeUnit", time_unit},
          {"otherData", other_data(clock_hz)}};
}

void write_chrome_trace(const quv_package::ProfileReport& report, std::uint64_t clock_hz,
                        const std::function<void(std::string_view)>& sink) {
  // The keys and their order must match chrome_trace, because the header promises identical text.
  JsonTextWriter writer(sink);
  writer.begin_object();
  writer.key("traceEvents");
  writer.begin_array();
  // Each event is built, written and dropped, so only one event's Json exists at a time.
  for_each_event(report, clock_hz, [&](const Json& event) { writer.value(event); });
  writer.end_array();
  writer.key("displayTimeUnit");
  writer.value(time_unit);
  writer.key("otherData");
  writer.value(other_data(clock_hz));
  writer.end_object();
  writer.finish();
}

std::string chrome_trace_text(const quv_package::ProfileReport& report, std::uint64_t clock_hz) {
  std::string text;
  write_chrome_trace(report, clock_hz, [&text](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace quvpkg
