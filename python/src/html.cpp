// `_repr_html_` of the two top-level records: what a notebook shows for `app` or `report`, a short
// table of counts that takes the same time for a package of any size (apart from counting
// segments), and a report's cycles by step kind.
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bindings.hpp"
#include "quv_package/fields.hpp"
#include "quv_package/profile_summary.hpp"
#include "quv_package/records.hpp"
#include "record_tree.hpp"

namespace quv_package::python {
namespace {

// Escapes the four characters that are special in HTML text and in double-quoted attributes. A
// single quote passes through, and every attribute built here is double-quoted.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Appends one row with a left-aligned heading and cell. Both are inserted verbatim, so any
// escaping is the caller's job.
void append_row(std::string& out, std::string_view heading, std::string_view cell) {
  out += fmt::format(
      "<tr><th style=\"text-align:left\">{}</th><td style=\"text-align:left\">{}"
      "</td></tr>",
      heading, cell);
}

// The bindings' names, dtypes and shapes; the first ten, then how many there are.
std::string bindings_cell(const std::vector<Binding>& bindings) {
  // Caps the listing so a package with many bindings still gives a short cell. For example, 12
  // bindings give "12: ", then ten entries, then ", …".
  constexpr std::size_t shown = 10;
  std::string cell = fmt::format("{}", bindings.size());
  for (std::size_t i = 0; i < bindings.size() && i < shown; ++i) {
    const auto& binding = bindings[i];
    // The separator is ": " before the first entry and ", " after it. A shape's dimensions are
    // joined inside brackets, for example "[1, 224, 224, 3]".
    cell += fmt::format("{}<code>{}</code> {} [{}]", i == 0 ? ": " : ", ", escaped(binding.name),
                        escaped(binding.dtype), fmt::join(binding.shape, ", "));
  }
  if (bindings.size() > shown) cell += ", …";
  return cell;
}

std::string application_html(const Application& application) {
  // Counting segments and their data walks every tile's segments. This is the one part of the
  // table whose time grows with the package.
  std::size_t segments = 0;
  std::uint64_t data = 0;
  for (const auto& tile : application.tiles) {
    segments += tile.segments.size();
    for (const auto& segment : tile.segments) data += segment.data.size();
  }
  std::size_t steps = 0;
  for (const auto& plan : application.profile_tiles) steps += plan.steps.size();
  std::string out = "<table><caption style=\"text-align:left\"><b>Application</b> ";
  out += escaped(application.compiler_version);
  out += "</caption>";
  append_row(out, "tiles", fmt::format("{}", application.tiles.size()));
  append_row(
      out, "segments",
      fmt::format("{}, {:.1f} MiB of data", segments, static_cast<double>(data) / 1048576.0));
  append_row(out, "inputs", bindings_cell(application.inputs));
  append_row(out, "outputs", bindings_cell(application.outputs));
  append_row(out, "weights", bindings_cell(application.weights));
  append_row(out, "host exchange",
             fmt::format("{} pages, {} calls", application.host_exchange.pages.size(),
                         application.host_exchange.calls.size()));
  append_row(out, "entry points", fmt::format("{}", application.entry_points.size()));
  append_row(out, "register writes", fmt::format("{}", application.device_config_writes.size()));
  append_row(out, "profile plans",
             fmt::format("{} tiles, {} steps", application.profile_tiles.size(), steps));
  append_row(out, "debug",
             fmt::format("{} symbols, {} regions", application.debug_symbols.size(),
                         application.debug_regions.size()));
  return out + "</table>";
}

std::string report_html(const ProfileReport& report) {
  // Holds one cycle total per StepKind enumerant, indexed by the kind's numeric value. The array
  // is as long as the enumerant list.
  std::array<std::uint64_t, std::tuple_size_v<decltype(Describe<StepKind>::enumerants)>> kinds{};
  std::size_t samples = 0;
  std::uint64_t total = 0;
  for (const auto& tile : report.tiles) {
    samples += tile.samples.size();
    for (const auto& sample : tile.samples) {
      const auto cycles = sample_cycles(sample);
      total += cycles;
      const auto kind = static_cast<std::size_t>(sample.step.kind);
      // A kind whose value is not below the array's size is left out of the per-kind totals, but
      // its cycles still count in `total`.
      if (kind < kinds.size()) kinds[kind] += cycles;
    }
  }
  std::string out = "<table><caption style=\"text-align:left\"><b>ProfileReport</b></caption>";
  append_row(out, "clock",
             report.clock_hz == 0 ? std::string("unknown") : fmt::format("{} Hz", report.clock_hz));
  append_row(out, "tiles", fmt::format("{}", report.tiles.size()));
  append_row(out, "samples", fmt::format("{}", samples));
  append_row(out, "cycles", fmt::format("{}", total));
  // Rows follow the enumerant list. A report with no cycles shows 0.0 % rather than dividing by
  // zero. For example, 250 of 1000 cycles gives "250 cycles, 25.0 %".
  for (const auto& enumerant : Describe<StepKind>::enumerants) {
    const auto cycles = kinds[static_cast<std::size_t>(enumerant.value)];
    append_row(
        out, enumerant.name,
        fmt::format(
            "{} cycles, {:.1f} %", cycles,
            total == 0 ? 0.0 : 100.0 * static_cast<double>(cycles) / static_cast<double>(total)));
  }
  return out + "</table>";
}

}  // namespace

// Adds _repr_html_ to the Application and ProfileReport views so that notebooks render them as
// tables. Both classes are reached through class_of, so the module argument goes unused.
void bind_html(py::module_&) {
  class_of<RecordView<Application>>().def(
      "_repr_html_",
      [](const RecordView<Application>& self) { return application_html(self.place.get()); },
      "A short HTML table for notebooks.");
  class_of<RecordView<ProfileReport>>().def(
      "_repr_html_",
      [](const RecordView<ProfileReport>& self) { return report_html(self.place.get()); },
      "A short HTML table for notebooks.");
}

}  // namespace quv_package::python
