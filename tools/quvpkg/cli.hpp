// The quvpkg command line: parses the arguments, sets up logging, runs one subcommand and reports
// its outcome. Returns the exit status: 0 success, 1 refused input (or differences for `diff`),
// 2 usage error.
#pragma once

namespace quvpkg {

[[nodiscard]] int run_cli(int argc, char** argv);

}  // namespace quvpkg
