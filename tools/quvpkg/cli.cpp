#include "cli.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "file_clash.hpp"
#include "quv_package/format.hpp"
#include "spdlog_receiver.hpp"
#include "usage_text.hpp"

namespace quvpkg {
namespace {

std::string version_text() {
  return fmt::format(
      "quvpkg {}\npackages: target {}, schema version {}; profile reports: schema version {}",
      QUVPKG_VERSION, quv_package::package_target, quv_package::package_schema_version,
      quv_package::profile_schema_version);
}

int usage_error(std::string_view message) {
  std::fputs(fmt::format("quvpkg: error: {}\nRun 'quvpkg --help' for more information.\n",
                         clip_long_words(message))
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
  auto level = named.empty() ? spdlog::level::warn : *logger_level(named);
  if (verbosity >= 2) return spdlog::level::trace;
  if (verbosity == 1) return std::min(level, spdlog::level::info);
  return level;
}

struct GlobalOptions {
  int verbosity = 0;
  std::string log_level;
};

void add_global_options(CLI::App& app, GlobalOptions& options) {
  app.set_version_flag("--version", version_text());
  app.require_subcommand(1);
  app.fallthrough();
  app.get_formatter()->column_width(30);
  app.footer(
      "Exit status: 0 success, 1 refused input (diff: the packages differ), 2 usage error (diff: "
      "an input could not be read).");
  app.add_flag("-v,--verbose", options.verbosity, "log the library's events: -v info, -vv trace");
  const std::vector<std::string> levels = log_level_choices();
  app.add_option("--log-level", options.log_level,
                 fmt::format("log level: {}", fmt::join(levels, ", ")))
      ->envname("QUVPKG_LOG")
      ->check(CLI::IsMember(levels));
}

// One registered command as it sits on the command line.
struct BoundCommand {
  CLI::App* app;
  std::size_t depth;
  std::function<CommandResult()> run;
  std::vector<FileArgument> files;
};

std::size_t depth_of(std::string_view path) {
  return static_cast<std::size_t>(std::ranges::count(path, ' ')) + 1;
}

// Adds every registered command, parents before the commands under them and each level in
// alphabetical order, so the help lists them the same way whatever the link order was.
std::vector<BoundCommand> add_commands(CLI::App& app) {
  auto registrations = registered_commands();
  std::ranges::sort(registrations, [](const RegisteredCommand& a, const RegisteredCommand& b) {
    return std::pair(depth_of(a.path), a.path) < std::pair(depth_of(b.path), b.path);
  });
  std::map<std::string_view, CLI::App*> by_path;
  std::vector<BoundCommand> commands;
  for (const RegisteredCommand& registered : registrations) {
    const auto space = registered.path.rfind(' ');
    CLI::App* parent = &app;
    if (space != std::string_view::npos) {
      parent = by_path.at(registered.path.substr(0, space));
      // A command with commands under it also runs alone.
      parent->require_subcommand(0, 1);
    }
    CLI::App* command = parent->add_subcommand(
        std::string(space == std::string_view::npos ? registered.path
                                                    : registered.path.substr(space + 1)),
        std::string(registered.summary));
    by_path.emplace(registered.path, command);
    CommandOptions options(*command);
    auto run = registered.bind(options);
    commands.push_back(BoundCommand{.app = command,
                                    .depth = depth_of(registered.path),
                                    .run = std::move(run),
                                    .files = options.files()});
  }
  return commands;
}

// The command the line chose: the deepest one parsed.
const BoundCommand* chosen(const std::vector<BoundCommand>& commands) {
  const BoundCommand* found = nullptr;
  for (const auto& command : commands) {
    if (command.app->parsed() && (found == nullptr || command.depth > found->depth)) {
      found = &command;
    }
  }
  return found;
}

// What the parser says about a command line, with a hint when an argument that the parser took
// for an option names an existing file.
std::string parse_failure_text(const CLI::ParseError& error, int argc, char** argv) {
  std::string text = error.what();
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    struct stat status {};
    if (argument.size() > 1 && argument.front() == '-' && ::stat(argv[i], &status) == 0) {
      text += fmt::format(" (to name the file '{}', put '--' before it)", argument);
      break;
    }
  }
  return text;
}

// The first word that is neither an option nor an option's value, if it names no command.
std::optional<std::string> unknown_command(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--log-level") {
      ++i;
      continue;
    }
    if (argument.size() > 1 && argument.front() == '-' && argument != "--") continue;
    if (argument == "--" && i + 1 < argc) ++i;
    const std::string word = argv[i];
    std::vector<std::string> names;
    for (const auto* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      names.push_back(command->get_name());
    }
    if (std::ranges::find(names, word) != names.end()) return std::nullopt;
    return fmt::format("unknown command '{}' (commands: {})", word, fmt::join(names, ", "));
  }
  return std::nullopt;
}

// Named after the command's first file, the one most likely being read when memory ran out.
ToolError out_of_memory(const std::vector<FileArgument>& files) {
  const auto named =
      std::ranges::find_if(files, [](const FileArgument& file) { return !file.path->empty(); });
  return ToolError{.file = named == files.end() ? std::string() : *named->path,
                   .message = "out of memory",
                   .status = exit_refused};
}

int report(const ToolError& error) {
  if (error.status == exit_usage && error.file.empty()) return usage_error(error.message);
  std::fputs((error_line(error) + '\n').c_str(), stderr);
  return error.status;
}

int parse_and_run(int argc, char** argv) {
  GlobalOptions global;
  CLI::App app{"Look inside quv_package application packages and profile reports.", "quvpkg"};
  add_global_options(app, global);
  const auto commands = add_commands(app);
  if (auto unknown = unknown_command(app, argc, argv)) return usage_error(*unknown);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    return usage_error(parse_failure_text(error, argc, argv));
  }
  const BoundCommand* command = chosen(commands);
  if (command == nullptr) return usage_error("A subcommand is required");
  if (auto clash = find_file_clash(command->files)) return report(*clash);

  const LogInstallation logging(log_level(global.verbosity, global.log_level));
  try {
    const CommandResult result = command->run();
    return result ? *result : report(result.error());
  } catch (const std::bad_alloc&) {
    return report(out_of_memory(command->files));
  } catch (const std::length_error&) {
    return report(out_of_memory(command->files));
  }
}

}  // namespace

int run_cli(int argc, char** argv) {
  try {
    return parse_and_run(argc, argv);
  } catch (const std::bad_alloc&) {
    return report(ToolError{.file = {}, .message = "out of memory", .status = exit_refused});
  }
}

}  // namespace quvpkg
