// Running a command-line program as a user would: arguments, standard input, environment and
// working folder in; exit status, standard output and standard error out.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quv_package::testing_support {

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal number when a signal ended the program
  std::string out;
  std::string err;
  // The largest resident memory of the program, or of any process it waited for, as the kernel
  // counts it: a bound on it is a check of what a command keeps, not of its speed.
  long peak_memory_kib = 0;
};

struct ToolInvocation {
  std::filesystem::path program{};
  std::vector<std::string> args{};
  std::filesystem::path folder{};                                  // working folder
  std::string input{};                                             // standard input
  std::vector<std::pair<std::string, std::string>> environment{};  // set on top of ours
};

// Runs the program to its end. QUVPKG_LOG is removed from the inherited environment so that a
// caller's setting cannot change the output.
[[nodiscard]] ToolRun run_tool(const ToolInvocation& invocation);

// Whose hands a test runs a program in: the test's own user, or the unprivileged `nobody`
// (uid and gid 65534, no other groups), which only root can become.
enum class Runner { test_user, nobody };
inline constexpr unsigned nobody_id = 65534;

[[nodiscard]] bool can_run_as(Runner runner);
[[nodiscard]] std::string runner_name(Runner runner);  // "as nobody", for traces
// `invocation` as `runner` runs it: through setpriv for nobody.
[[nodiscard]] ToolInvocation run_by(Runner runner, ToolInvocation invocation);
// Drops this process (a death test's child) to `runner`, as setpriv does; ends it with status 99
// when that fails.
void become(Runner runner);

}  // namespace quv_package::testing_support
