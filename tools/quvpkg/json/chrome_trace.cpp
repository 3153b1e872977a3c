#include "chrome_trace.hpp"

#include <optional>
#include <string>

#include "flat_json.hpp"
#include "json_writer.hpp"
#include "quv_package/profile_summary.hpp"

namespace quvpkg {
namespace {

constexpr std::uint64_t process_id = 1;
constexpr std::string_view time_unit = "ns";

// The operation and the kernel, or the kind for a step that has neither; appended to `name`.
void step_name(const quv_package::ProfileStep& step, std::string& name) {
  name.clear();
  if (step.operation.empty() && step.kernel.empty()) {
    name += quv_package::enumerant_name(step.kind).value_or("step");
    return;
  }
  name += step.operation;
  if (!step.operation.empty() && !step.kernel.empty()) name += " / ";
  name += step.kernel;
}

// A metadata event whose "args" hold one member, `arg`, written by `write_arg`.
template <class WriteArg>
void metadata_event(JsonTextWriter& writer, std::string_view name, std::uint32_t thread,
                    std::string_view arg, WriteArg&& write_arg) {
  writer.begin_object();
  writer.key("name");
  writer.text(name);
  writer.key("ph");
  writer.text("M");
  writer.key("pid");
  writer.number(process_id);
  writer.key("tid");
  writer.number(std::uint64_t{thread});
  writer.key("args");
  writer.begin_object();
  writer.key(arg);
  write_arg();
  writer.end_object();
  writer.end_object();
}

// Through `writer`: the document's writer when indented, one event's FlatJsonWriter when compact.
template <class Writer>
void step_event(Writer& writer, const quv_package::CycleSample& sample, std::uint32_t tile,
                double start_us, double duration_us, std::string& name) {
  const auto& step = sample.step;
  step_name(step, name);
  const std::string_view kind = quv_package::enumerant_name(step.kind).value_or("");
  writer.begin_object();
  writer.key("name");
  writer.text(name);
  writer.key("cat");
  writer.text(kind);
  writer.key("ph");
  writer.text("X");
  writer.key("ts");
  writer.number(start_us);
  writer.key("dur");
  writer.number(duration_us);
  writer.key("pid");
  writer.number(process_id);
  writer.key("tid");
  writer.number(std::uint64_t{tile});
  // The step's own fields as recorded, plus the counter readings and what they amount to.
  writer.key("args");
  writer.begin_object();
  quv_package::for_each_field(step, [&](std::string_view field, const auto& member) {
    writer.key(field);
    write_json(writer, member, DataEncoding::omit);
  });
  writer.key("start_cycle");
  writer.number(std::uint64_t{sample.start_cycle});
  writer.key("end_cycle");
  writer.number(std::uint64_t{sample.end_cycle});
  writer.key("cycles");
  writer.number(std::uint64_t{quv_package::sample_cycles(sample)});
  writer.end_object();
  writer.end_object();
}

// The trace written as it goes: its head, then tile after tile, then its tail.
class TraceWriter {
 public:
  TraceWriter(std::uint64_t clock_hz, const std::function<void(std::string_view)>& sink,
              TraceLayout layout)
      : clock_hz_(clock_hz),
        microseconds_per_cycle_(1e6 / static_cast<double>(clock_hz)),
        // Compact: the root's members and the events each on a line of their own.
        writer_(sink,
                layout == TraceLayout::compact ? std::optional<std::size_t>(2) : std::nullopt),
        compact_(layout == TraceLayout::compact) {
    writer_.begin_object();
    writer_.key("traceEvents");
    writer_.begin_array();
    metadata_event(writer_, "process_name", 0, "name",
                   [&] { writer_.text("quv_package profile"); });
  }

  void tile(const quv_package::TileProfile& tile) {
    metadata_event(writer_, "thread_name", tile.physical_tile, "name",
                   [&] { writer_.text("tile " + std::to_string(tile.physical_tile)); });
    metadata_event(writer_, "thread_sort_index", tile.physical_tile, "sort_index",
                   [&] { writer_.number(std::uint64_t{tile.physical_tile}); });
    // Each step starts where the previous one started plus the cycles between the two starts.
    const auto starts = quv_package::sample_start_offsets(tile);
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const double start_us = static_cast<double>(starts[i]) * microseconds_per_cycle_;
      const double duration_us =
          quv_package::sample_cycles(tile.samples[i]) * microseconds_per_cycle_;
      if (!compact_) {
        step_event(writer_, tile.samples[i], tile.physical_tile, start_us, duration_us, name_);
        continue;
      }
      // An event takes a line of its own: built whole, it is handed on with one copy.
      event_.clear();
      step_event(event_, tile.samples[i], tile.physical_tile, start_us, duration_us, name_);
      writer_.laid_out(event_.text());
    }
  }

  void finish() {
    writer_.end_array();
    writer_.key("displayTimeUnit");
    writer_.text(time_unit);
    writer_.key("otherData");
    writer_.begin_object();
    writer_.key("clock_hz");
    writer_.number(clock_hz_);
    writer_.end_object();
    writer_.end_object();
    writer_.finish();
  }

 private:
  std::uint64_t clock_hz_;
  double microseconds_per_cycle_;
  JsonTextWriter writer_;
  bool compact_;
  FlatJsonWriter event_;  // one buffer for every event of a compact trace
  std::string name_;      // one buffer for every event's name
};

}  // namespace

void write_chrome_trace(const quv_package::ProfileReport& report, std::uint64_t clock_hz,
                        const std::function<void(std::string_view)>& sink, TraceLayout layout) {
  TraceWriter trace(clock_hz, sink, layout);
  for (const auto& tile : report.tiles) trace.tile(tile);
  trace.finish();
}

std::expected<void, quv_package::PackageError> write_chrome_trace(
    quv_package::ProfileReportReader& report, std::uint64_t clock_hz,
    const std::function<void(std::string_view)>& sink, TraceLayout layout) {
  TraceWriter trace(clock_hz, sink, layout);
  if (auto read = report.for_each_tile([&](const auto& tile) { trace.tile(tile); }); !read) {
    return read;
  }
  trace.finish();
  return {};
}

}  // namespace quvpkg
