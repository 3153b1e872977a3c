#include "cli.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "quv_package/format.hpp"
#include "spdlog_receiver.hpp"

namespace quvpkg {
namespace {

constexpr std::string_view input_help = "file to read, - for standard input";
constexpr std::string_view output_help = "file to write, - for standard output";

std::string version_text() {
  return fmt::format(
      "quvpkg {}\npackages: target {}, schema version {}; profile reports: schema version {}",
      QUVPKG_VERSION, quv_package::package_target, quv_package::package_schema_version,
      quv_package::profile_schema_version);
}

int usage_error(std::string_view message) {
  std::fputs(fmt::format("quvpkg: error: {}\nRun 'quvpkg --help' for more information.\n", message)
                 .c_str(),
             stderr);
  return exit_usage;
}

// Removes the library's log receiver again when the run ends.
class LogInstallation {
 public:
  explicit LogInstallation(spdlog::level::level_enum level) : receiver_(make_stderr_logger(level)) {
    quv_package::set_log_receiver(&receiver_);
  }
  ~LogInstallation() { quv_package::set_log_receiver(nullptr); }
  LogInstallation(const LogInstallation&) = delete;
  LogInstallation& operator=(const LogInstallation&) = delete;

 private:
  SpdlogReceiver receiver_;
};

// The most detailed of the levels asked for: -v is info, -vv trace, QUVPKG_LOG or --log-level
// name one; warnings only by default.
spdlog::level::level_enum log_level(int verbosity, const std::string& named) {
  auto level = named.empty() ? spdlog::level::warn : *log_level_from_name(named);
  if (verbosity >= 2) return spdlog::level::trace;
  if (verbosity == 1) return std::min(level, spdlog::level::info);
  return level;
}

struct Arguments {
  int verbosity = 0;
  std::string log_level;
  InfoOptions info;
  std::string validate;
  DumpOptions dump;
  std::string dump_data = "hex";
  PackOptions pack;
  ImageOptions image;
  OutputOptions output;
  ProfileOptions profile;
  std::string show;
  TraceOptions trace;
  std::uint64_t trace_clock_hz = 0;
  std::string diff_before;
  std::string diff_after;
  ExampleOptions example;
  std::string example_buffer;
};

// The subcommands that were registered, to see afterwards which one the command line chose.
struct Subcommands {
  CLI::App* info = nullptr;
  CLI::App* validate = nullptr;
  CLI::App* dump = nullptr;
  CLI::App* pack = nullptr;
  CLI::App* image = nullptr;
  CLI::App* output = nullptr;
  CLI::App* profile = nullptr;
  CLI::App* show = nullptr;
  CLI::App* trace = nullptr;
  CLI::Option* trace_clock = nullptr;
  CLI::App* diff = nullptr;
  CLI::Option* example_buffer = nullptr;
};

void add_global_options(CLI::App& app, Arguments& args) {
  app.set_version_flag("--version", version_text());
  app.require_subcommand(1);
  app.fallthrough();
  app.get_formatter()->column_width(30);
  app.footer(
      "Exit status: 0 success, 1 refused input (diff: the packages differ), 2 usage error (diff: "
      "an input could not be read).");
  app.add_flag("-v,--verbose", args.verbosity, "log the library's events: -v info, -vv trace");
  app.add_option("--log-level", args.log_level, "log level: trace, debug, info, warn, error, off")
      ->envname("QUVPKG_LOG")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "off"}));
}

void add_package_commands(CLI::App& app, Arguments& args, Subcommands& commands) {
  const std::string input(input_help);
  const std::string output(output_help);
  commands.info = app.add_subcommand("info", "summary of a package, with a size breakdown");
  commands.info->add_option("PACKAGE", args.info.package, input)->required();
  commands.info->add_flag("--json", args.info.json, "write the summary as JSON");

  commands.validate = app.add_subcommand("validate", "read and validate a package; prints ok");
  commands.validate->add_option("PACKAGE", args.validate, input)->required();

  commands.dump = app.add_subcommand("dump", "the whole package as JSON");
  commands.dump->add_option("PACKAGE", args.dump.package, input)->required();
  commands.dump->add_option("--data", args.dump_data, "segment data as hex, base64, or omit it")
      ->check(CLI::IsMember({"hex", "base64", "omit"}))
      ->capture_default_str();
  commands.dump->add_option("-o,--output", args.dump.output, output)->capture_default_str();

  commands.pack = app.add_subcommand("pack", "a package from JSON written by dump");
  commands.pack->add_option("JSON", args.pack.json, input)->required();
  commands.pack->add_option("-o,--output", args.pack.output, output)->required();

  commands.image = app.add_subcommand("image", "the memory image of one tile");
  commands.image->add_option("PACKAGE", args.image.package, input)->required();
  commands.image->add_option("--tile", args.image.tile, "physical tile number")->required();
  commands.image->add_option("-o,--output", args.image.output, output)->required();

  commands.output =
      app.add_subcommand("output", "one output's bytes cut out of a runtime output buffer");
  commands.output->add_option("PACKAGE", args.output.package, input)->required();
  commands.output->add_option("--name", args.output.name, "output binding name")->required();
  commands.output
      ->add_option("--buffer", args.output.buffer, "runtime output buffer, - for standard input")
      ->required();
  commands.output->add_option("-o,--output", args.output.output, output)->required();

  commands.diff = app.add_subcommand("diff", "field-level differences between two packages");
  commands.diff->add_option("A", args.diff_before, input)->required();
  commands.diff->add_option("B", args.diff_after, input)->required();

  auto* example =
      app.add_subcommand("example", "write a small example package to try the commands on");
  example->add_option("-o,--output", args.example.output, output)->required();
  commands.example_buffer = example->add_option("--buffer", args.example_buffer,
                                                "also write a matching runtime output buffer here");
}

void add_profile_commands(CLI::App& app, Arguments& args, Subcommands& commands) {
  commands.profile = app.add_subcommand(
      "profile", "a profile report from a run's cycle counters; show or trace a report");
  auto& profile = *commands.profile;
  profile.require_subcommand(0, 1);
  profile.add_option("PACKAGE", args.profile.package, std::string(input_help));
  profile.add_option("--buffer", args.profile.buffer, "runtime output buffer of a profiled run");
  profile.add_option("--clock-hz", args.profile.clock_hz, "device clock frequency in hertz");
  profile.add_option("-o,--output", args.profile.output,
                     "profile report to write, - for standard output");

  commands.show = profile.add_subcommand("show", "per-tile table of a profile report");
  commands.show->add_option("REPORT", args.show, std::string(input_help))->required();
  commands.trace = profile.add_subcommand("trace", "a profile report as trace-event JSON");
  commands.trace->add_option("REPORT", args.trace.report, std::string(input_help))->required();
  commands.trace->add_option("-o,--output", args.trace.output, std::string(output_help))
      ->required();
  commands.trace_clock = commands.trace->add_option(
      "--clock-hz", args.trace_clock_hz, "clock frequency in hertz instead of the report's");
}

// Checks what CLI11 cannot express and fills in the options it leaves as text. Returns the usage
// error, if any.
std::optional<std::string> complete(const Subcommands& commands, Arguments& args) {
  constexpr std::string_view zero_clock = "--clock-hz: the clock frequency must not be 0 Hz";
  if (commands.profile->parsed() && commands.profile->get_subcommands().empty()) {
    if (args.profile.package.empty() || args.profile.buffer.empty() ||
        args.profile.output.empty() || commands.profile->count("--clock-hz") == 0) {
      return "profile: PACKAGE, --buffer, --clock-hz and -o are required (or use 'profile show' "
             "or 'profile trace')";
    }
    if (args.profile.clock_hz == 0) return std::string(zero_clock);
  }
  if (commands.trace->parsed() && commands.trace_clock->count() > 0) {
    if (args.trace_clock_hz == 0) return std::string(zero_clock);
    args.trace.clock_hz = args.trace_clock_hz;
  }
  if (commands.example_buffer->count() > 0) args.example.buffer = args.example_buffer;
  args.dump.data = args.dump_data == "omit"     ? DataEncoding::omit
                   : args.dump_data == "base64" ? DataEncoding::base64
                                                : DataEncoding::hex;
  return std::nullopt;
}

CommandResult dispatch(const Subcommands& commands, const Arguments& args) {
  if (commands.info->parsed()) return run_info(args.info);
  if (commands.validate->parsed()) return run_validate(args.validate);
  if (commands.dump->parsed()) return run_dump(args.dump);
  if (commands.pack->parsed()) return run_pack(args.pack);
  if (commands.image->parsed()) return run_image(args.image);
  if (commands.output->parsed()) return run_output(args.output);
  if (commands.show->parsed()) return run_profile_show(args.show);
  if (commands.trace->parsed()) return run_profile_trace(args.trace);
  if (commands.profile->parsed()) return run_profile(args.profile);
  if (commands.diff->parsed()) return run_diff(args.diff_before, args.diff_after);
  return run_example(args.example);
}

}  // namespace

int run_cli(int argc, char** argv) {
  Arguments args;
  Subcommands commands;
  CLI::App app{"Look inside quv_package application packages and profile reports.", "quvpkg"};
  add_global_options(app, args);
  add_package_commands(app, args, commands);
  add_profile_commands(app, args, commands);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    return usage_error(error.what());
  }
  if (auto usage = complete(commands, args)) return usage_error(*usage);

  const LogInstallation logging(log_level(args.verbosity, args.log_level));
  const CommandResult result = dispatch(commands, args);
  if (!result) {
    std::fputs((error_line(result.error()) + '\n').c_str(), stderr);
    return result.error().status;
  }
  return *result;
}

}  // namespace quvpkg
