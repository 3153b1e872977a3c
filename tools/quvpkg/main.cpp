#include "cli.hpp"

// The value returned by run_cli becomes the process's exit status.
int main(int argc, char** argv) {
  return quvpkg::run_cli(argc, argv);
}
