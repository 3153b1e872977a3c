// How a subcommand plugs into quvpkg.
//
// Each command lives in one commands/*_command.cpp: a struct holding the command's options as
// members, its `command_path` and `command_summary`, an `add_options` that binds them, a `run`, and
// one `CommandRegistration<Command>` object at namespace scope. Nothing else changes when a command
// is added.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool_error.hpp"

namespace CLI {
class App;
}

namespace quvpkg {

using CommandResult = std::expected<int, ToolError>;

// `status` once `written` (the command's output) succeeded, else the write's error.
[[nodiscard]] inline CommandResult status_after(std::expected<void, ToolError> written,
                                                int status = exit_success) {
  if (!written) return std::unexpected(std::move(written.error()));
  return status;
}

// A usage error found only after parsing, such as options that are required together.
[[nodiscard]] inline CommandResult usage_refusal(std::string message) {
  return std::unexpected(
      ToolError{.file = {}, .message = std::move(message), .status = exit_usage});
}

// A file that a command line names, and whether the command reads or writes it.
struct FileArgument {
  const std::string* path;
  bool written;
};

// The options of one command, bound to the command's own members. Names in upper case
// ("PACKAGE") are positional, the others are options ("--buffer", "-o,--output").
class CommandOptions {
 public:
  explicit CommandOptions(CLI::App& command) : command_(command) {}

  // A file to read or to write; "-" is standard input or output.
  void input(std::string_view name, std::string& path, std::string_view help = {},
             bool required = true);
  void output(std::string_view name, std::string& path, std::string_view help = {},
              bool required = true);
  // Files to read, given as often as needed ("--key A --key B"); none is required.
  void inputs(std::string_view name, std::vector<std::string>& paths, std::string_view help);
  void text(std::string_view name, std::string& value, std::string_view help);
  void choice(std::string_view name, std::string& value, std::string_view help,
              const std::vector<std::string>& choices);
  void flag(std::string_view name, bool& value, std::string_view help);
  // A whole number in decimal, at most `rule.maximum`; 0 is refused with `rule.zero_refusal`
  // when that is given.
  struct NumberRule {
    std::uint64_t maximum = UINT64_MAX;
    bool required = false;
    std::string_view zero_refusal = {};
  };
  void number(std::string_view name, std::optional<std::uint64_t>& value, std::string_view help,
              NumberRule rule);

  [[nodiscard]] const std::vector<FileArgument>& files() const { return files_; }

 private:
  void file(std::string_view name, std::string& path, std::string_view help, bool required,
            bool written);

  CLI::App& command_;
  std::vector<FileArgument> files_;
};

struct RegisteredCommand {
  std::string_view path;  // "info", or "profile show" for a command under another
  std::string_view summary;
  // Binds a fresh instance of the command to `options` and returns how to run it.
  std::function<std::function<CommandResult()>(CommandOptions& options)> bind;
};

// The commands registered so far, in registration order.
[[nodiscard]] std::vector<RegisteredCommand>& registered_commands();

// `Command` has `static constexpr std::string_view command_path, command_summary`,
// `void add_options(CommandOptions&)` and `CommandResult run() const`. Define one of these at
// namespace scope in the command's file.
template <class Command>
struct CommandRegistration {
  CommandRegistration() {
    registered_commands().push_back(
        RegisteredCommand{.path = Command::command_path,
                          .summary = Command::command_summary,
                          .bind = [](CommandOptions& options) -> std::function<CommandResult()> {
                            auto command = std::make_shared<Command>();
                            command->add_options(options);
                            return [command] { return command->run(); };
                          }});
  }
};

}  // namespace quvpkg
