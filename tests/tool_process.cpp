/*
 * Runs a program in a forked child whose standard input, output and error are anonymous memory
 * files, then waits for it and reads its status, peak memory and both outputs back. The input is
 * written and rewound before the fork, and the outputs are read only after the child has ended, so
 * every byte is there. The runner helpers offer two ways to drop to `nobody`: `run_by` goes
 * through setpriv, and `become` drops the calling process itself.
 */
#include "tool_process.hpp"

#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quv_package::testing_support {
namespace {

// MFD_CLOEXEC keeps these descriptors out of the executed program, because dup2 clears the flag
// only on the copies placed at 0, 1 and 2.
int memory_file(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  return fd;
}

// The child wrote through a copy of this descriptor that shares its file offset, which therefore
// sits at the end; rewinding first lets reading run from the start until end of file. The
// descriptor is closed afterwards.
std::string read_back(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t count = 0;
  while ((count = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(count));
  ::close(fd);
  return text;
}

// Runs only in the forked child. Any failure, whether of the redirection, the folder change or
// execv, ends it with 127 through _exit, which skips the parent's exit handlers. Arguments are
// copied into mutable strings because execv takes char pointers, and the program path also serves
// as argv[0].
[[noreturn]] void run_child(const ToolInvocation& invocation, int in, int out, int err) {
  if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0 || ::chdir(invocation.folder.c_str()) != 0) {
    ::_exit(127);
  }
  ::unsetenv("QUVPKG_LOG");
  // Overwrite is on, so the invocation's values replace inherited ones of the same name.
  for (const auto& [name, value] : invocation.environment) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  std::string program = invocation.program.string();
  argv.push_back(program.data());
  std::vector<std::string> args = invocation.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

ToolRun run_tool(const ToolInvocation& invocation) {
  const int in = memory_file("stdin");
  const int out = memory_file("stdout");
  const int err = memory_file("stderr");
  // Input goes in before the fork and is rewound, so the child reads it from its first byte.
  if (::write(in, invocation.input.data(), invocation.input.size()) !=
      static_cast<ssize_t>(invocation.input.size())) {
    throw std::runtime_error("cannot prepare standard input");
  }
  ::lseek(in, 0, SEEK_SET);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) run_child(invocation, in, out, err);
  ::close(in);
  int wait_status = 0;
  rusage usage{};
  // wait4 is retried when a signal interrupts it; its rusage gives ru_maxrss, which Linux reports
  // in KiB.
  while (::wait4(child, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  ToolRun run;
  run.peak_memory_kib = usage.ru_maxrss;
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  run.out = read_back(out);
  run.err = read_back(err);
  return run;
}

// Becoming `nobody` takes root; the test's own user can always be used.
bool can_run_as(Runner runner) {
  return runner == Runner::test_user || ::geteuid() == 0;
}

std::string runner_name(Runner runner) {
  return runner == Runner::nobody ? "as nobody" : "as the test's user";
}

// For `nobody` the arguments become setpriv's flags, then the original program path, then the
// original arguments.
ToolInvocation run_by(Runner runner, ToolInvocation invocation) {
  if (runner == Runner::nobody) {
    invocation.args.insert(
        invocation.args.begin(),
        {"--reuid=65534", "--regid=65534", "--clear-groups", invocation.program.string()});
    invocation.program = "/usr/bin/setpriv";
  }
  return invocation;
}

void become(Runner runner) {
  if (runner != Runner::nobody) return;
  // The order is groups, then gid, then uid, because a process that has already given up root can
  // no longer change its groups or gid.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody_id, nobody_id, nobody_id) != 0 ||
      ::setresuid(nobody_id, nobody_id, nobody_id) != 0) {
    std::_Exit(99);
  }
}

}  // namespace quv_package::testing_support
