/*
 * Implements the registry of commands and CommandOptions, through which each command declares its
 * options on its CLI11 subcommand. File options are also recorded as FileArgument entries that
 * point at the bound strings. After parsing, the command line reads these entries to check clashes
 * and to name a file in errors. Number options bypass CLI11's own conversion: their raw text goes
 * to parse_number, which throws CLI11 validation errors that parsing reports.
 */
#include "commands.hpp"

#include <charconv>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace quvpkg {
namespace {

// These are the default help texts, used when a file option gives none, picked by whether the file
// is read or written.
constexpr std::string_view input_help = "file to read, - for standard input";
constexpr std::string_view output_help = "file to write, - for standard output";

// The long name of an option ("--clock-hz" of "-c,--clock-hz"), for messages.
std::string label_of(std::string_view name) {
  // The last name wins: "-c,--clock-hz" gives "--clock-hz", and a name with no comma is returned
  // whole.
  const auto comma = name.rfind(',');
  return std::string(comma == std::string_view::npos ? name : name.substr(comma + 1));
}

// Decimal digits only: strtoull, which the parser would use, takes "-5" as 2^64 - 5 and
// saturates values beyond 2^64.
std::uint64_t parse_number(const std::string& label, const std::string& text, std::uint64_t maximum,
                           std::string_view zero_refusal) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  const bool digits_only = !text.empty() && text.front() >= '0' && text.front() <= '9';
  // Non-digits, trailing text ("12k"), values beyond 64 bits and values above `maximum` all share
  // one message. With maximum 100, "150" gives "150 is not a whole number from 0 to 100", or "from
  // 1" when zero is refused.
  if (!digits_only || error != std::errc() || stop != end || value > maximum) {
    throw CLI::ValidationError(label, fmt::format("{} is not a whole number from {} to {}", text,
                                                  zero_refusal.empty() ? 0 : 1, maximum));
  }
  // Zero passes the range check and is then refused with the rule's own text; an empty
  // zero_refusal allows it.
  if (value == 0 && !zero_refusal.empty()) {
    throw CLI::ValidationError(label, std::string(zero_refusal));
  }
  return value;
}

}  // namespace

std::vector<RegisteredCommand>& registered_commands() {
  // The vector is a function-local static built on first call, so registration during static
  // initialization in any file finds it ready.
  static std::vector<RegisteredCommand> commands;
  return commands;
}

void CommandOptions::file(std::string_view name, std::string& path, std::string_view help,
                          bool required, bool written) {
  std::string description(help.empty() ? (written ? output_help : input_help) : help);
  auto* option = command_.add_option(std::string(name), path, std::move(description));
  // Required options show no default. Optional ones with a preset path, such as "-" for dump's
  // output, show it in the help.
  if (required) {
    option->required();
  } else if (!path.empty()) {
    option->capture_default_str();
  }
  // This keeps the address of `path`, so the bound string must outlive parsing and the command's
  // run.
  files_.push_back(FileArgument{.path = &path, .written = written});
}

void CommandOptions::input(std::string_view name, std::string& path, std::string_view help,
                           bool required) {
  file(name, path, help, required, false);
}

void CommandOptions::output(std::string_view name, std::string& path, std::string_view help,
                            bool required) {
  file(name, path, help, required, true);
}

void CommandOptions::inputs(std::string_view name, std::vector<std::string>& paths,
                            std::string_view help) {
  command_.add_option(std::string(name), paths, std::string(help))->take_all();
}

void CommandOptions::text(std::string_view name, std::string& value, std::string_view help) {
  // Every text option is required.
  command_.add_option(std::string(name), value, std::string(help))->required();
}

void CommandOptions::choice(std::string_view name, std::string& value, std::string_view help,
                            const std::vector<std::string>& choices) {
  // Values outside `choices` are refused while parsing.
  command_.add_option(std::string(name), value, std::string(help))
      ->check(CLI::IsMember(choices))
      ->capture_default_str();
}

void CommandOptions::flag(std::string_view name, bool& value, std::string_view help) {
  command_.add_flag(std::string(name), value, std::string(help));
}

void CommandOptions::number(std::string_view name, std::optional<std::uint64_t>& value,
                            std::string_view help, NumberRule rule) {
  // The option takes the raw string so that parse_number, not CLI11, converts it. `value` stays
  // nullopt when the option is absent and is captured by reference, so it must outlive parsing.
  auto* option = command_.add_option_function<std::string>(
      std::string(name),
      [&value, label = label_of(name), rule](const std::string& text) {
        value = parse_number(label, text, rule.maximum, rule.zero_refusal);
      },
      std::string(help));
  // The help shows UINT as the value's type.
  option->type_name("UINT");
  if (rule.required) option->required();
}

}  // namespace quvpkg
