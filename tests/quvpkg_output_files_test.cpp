// Every file quvpkg writes appears whole or not at all: a command that fails leaves an existing
// output file as it was, a destination that cannot be written is reported, a replaced file keeps
// its owner and permissions but never its set-ID bits, and no temporary file is ever left beside
// the destination, whatever signal ends the tool. A file overwritten in place ends old or new.
// Devices, FIFOs and symbolic links are written through, never replaced, and no output may
// overwrite an input. Tests about users run the tool as the test's user and, as root, as nobody.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "example_package.hpp"
#include "pending_temporary.hpp"
#include "quv_package/quv_package.hpp"
#include "temporary_folder.hpp"
#include "tool_process.hpp"

namespace quvpkg {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using quv_package::testing_support::become;
using quv_package::testing_support::can_run_as;
using quv_package::testing_support::nobody_id;
using quv_package::testing_support::run_by;
using quv_package::testing_support::Runner;
using quv_package::testing_support::runner_name;

constexpr std::string_view previous_contents = "previous contents";

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes package;
    ASSERT_TRUE(example_package().write(package).has_value());
    folder_.write("ex.quvpkg", package);
    folder_.write("out.bin", example_output_buffer());
    folder_.write("short.bin", Bytes(4, 0xAB));
    folder_.write("truncated.quvpkg", Bytes(package.begin(), package.begin() + 40));
    truncated_message = "message ends inside its segments: 40 of " +
                        std::to_string(package.size()) + " bytes present";
    // A report message whose root is null, so its schema version reads as 0.
    folder_.write("old.report", Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    folder_.write("previous", Bytes(previous_contents.begin(), previous_contents.end()));
    fs::create_directory(folder_ / "folder");
    initial_files_ = files();
  }

  [[nodiscard]] std::string path(const std::string& name) const {
    return (folder_ / name).string();
  }

  [[nodiscard]] std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      names.insert(entry.path().lexically_relative(folder_.path()).string());
    }
    return names;
  }

  [[nodiscard]] quv_package::testing_support::ToolRun run(std::vector<std::string> args) const {
    return quv_package::testing_support::run_tool(
        {.program = QUVPKG_PATH, .args = std::move(args), .folder = folder_.path()});
  }

  const quv_package::testing_support::TemporaryFolder folder_{"quvpkg_output_files"};
  std::set<std::string> initial_files_;
  std::string truncated_message;  // what reading truncated.quvpkg reports
};

struct Refusal {
  std::string name;
  std::vector<std::string> args;
  std::string file;  // the file the error names
  std::string message;
  std::string warning = {};  // printed before the error
};

TEST_F(OutputFiles, AFailingCommandLeavesAnExistingOutputUntouched) {
  const std::string package = path("ex.quvpkg");
  const std::string previous = path("previous");
  const std::string short_buffer_warning =
      "quvpkg: warning: '" + path("short.bin") +
      "': the runtime output buffer holds 4 bytes, but the outputs of '" + package + "' describe " +
      std::to_string(example_output_buffer().size()) + "\n";
  const std::vector<Refusal> refusals{
      {"image of an unknown tile",
       {"image", package, "--tile", "99", "-o", previous},
       package,
       "unknown tile 99"},
      {"image of an unreadable package",
       {"image", path("truncated.quvpkg"), "--tile", "0", "-o", previous},
       path("truncated.quvpkg"),
       truncated_message},
      {"output that the package lacks",
       {"output", package, "--name", "missing", "--buffer", path("out.bin"), "-o", previous},
       package,
       "application has no missing output binding (outputs: logits, profile.cycles)"},
      {"output beyond the buffer",
       {"output", package, "--name", "logits", "--buffer", path("short.bin"), "-o", previous},
       path("short.bin"),
       "output logits needs bytes 0..40 of the runtime output buffer, which holds 4 bytes",
       short_buffer_warning},
      {"profile of a short buffer",
       {"profile", package, "--buffer", path("short.bin"), "--clock-hz", "1", "-o", previous},
       package,
       "profile binding exceeds runtime output",
       short_buffer_warning},
      {"trace of an unsupported report",
       {"profile", "trace", path("old.report"), "-o", previous},
       path("old.report"),
       "unsupported profile schema version 0"},
      {"dump of an unreadable package",
       {"dump", path("truncated.quvpkg"), "-o", previous},
       path("truncated.quvpkg"),
       truncated_message},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const auto result = run(refusal.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              refusal.warning + "quvpkg: error: '" + refusal.file + "': " + refusal.message + "\n");
    EXPECT_EQ(folder_.read("previous"), Bytes(previous_contents.begin(), previous_contents.end()));
    EXPECT_EQ(files(), initial_files_);
  }
}

TEST_F(OutputFiles, AnUnwritableDestinationIsReportedAndLeavesNoTemporaryFile) {
  const std::string package = path("ex.quvpkg");
  std::vector<Refusal> refusals{
      {"destination is a folder",
       {"image", package, "--tile", "0", "-o", path("folder")},
       path("folder"),
       "is a directory"},
      {"destination named as a folder",
       {"image", package, "--tile", "0", "-o", path("folder") + "/"},
       path("folder") + "/",
       "is a directory"},
      {"destination inside a regular file",
       {"example", "-o", path("ex.quvpkg/new.quvpkg")},
       path("ex.quvpkg/new.quvpkg"),
       "not a directory"},
      {"destination in a missing folder",
       {"image", package, "--tile", "0", "-o", path("no/x.bin")},
       path("no/x.bin"),
       "no such file or directory"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const auto result = run(refusal.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              refusal.warning + "quvpkg: error: '" + refusal.file + "': " + refusal.message + "\n");
    EXPECT_EQ(files(), initial_files_);
    EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
  }
}

// The superuser may create files in any folder, so these run as an ordinary user.
TEST_F(OutputFiles, AFileInAReadOnlyFolderIsWrittenInPlace) {
  const bool as_root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  folder_.write("folder/kept.bin", Bytes(previous_contents.begin(), previous_contents.end()));
  if (as_root) {
    ASSERT_EQ(::chown(path("folder").c_str(), nobody_id, nobody_id), 0);
    ASSERT_EQ(::chown(path("folder/kept.bin").c_str(), nobody_id, nobody_id), 0);
  }
  ASSERT_EQ(::chmod(path("folder").c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path("folder/kept.bin").c_str(), &before), 0);
  const auto run_unprivileged = [&](std::vector<std::string> args) {
    return quv_package::testing_support::run_tool(
        run_by(as_root ? Runner::nobody : Runner::test_user,
               {.program = QUVPKG_PATH, .args = std::move(args), .folder = folder_.path()}));
  };

  const auto kept =
      run_unprivileged({"image", path("ex.quvpkg"), "--tile", "0", "-o", path("folder/kept.bin")});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(folder_.read("folder/kept.bin"), *example_package().tile_image(0));
  struct stat after {};
  ASSERT_EQ(::stat(path("folder/kept.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  const auto created =
      run_unprivileged({"image", path("ex.quvpkg"), "--tile", "0", "-o", path("folder/new.bin")});
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.err, "quvpkg: error: '" + path("folder/new.bin") + "': permission denied\n");
  ASSERT_EQ(::chmod(path("folder").c_str(), 0755), 0);
  auto expected_files = initial_files_;
  expected_files.insert("folder/kept.bin");
  EXPECT_EQ(files(), expected_files);
}

TEST_F(OutputFiles, ASuccessfulCommandReplacesTheWholeFileAndKeepsItsPermissions) {
  ASSERT_EQ(::chmod(path("previous").c_str(), 0640), 0);
  const auto image = run({"image", path("ex.quvpkg"), "--tile", "0", "-o", path("previous")});
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(folder_.read("previous"), *example_package().tile_image(0));
  struct stat status {};
  ASSERT_EQ(::stat(path("previous").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);

  // A new file gets what the umask allows of read and write for everyone.
  const mode_t mask = ::umask(022);
  const auto report = run({"profile", path("ex.quvpkg"), "--buffer", path("out.bin"), "--clock-hz",
                           "1", "-o", path("new.report")});
  ::umask(mask);
  ASSERT_EQ(report.status, 0) << report.err;
  ASSERT_EQ(::stat(path("new.report").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644U);
  const auto read_back = quv_package::ProfileReport::read(folder_.read("new.report"));
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, *example_package().profile_report(example_output_buffer(), 1));

  auto expected_files = initial_files_;
  expected_files.insert("new.report");
  EXPECT_EQ(files(), expected_files);
}

TEST_F(OutputFiles, SymbolicLinksAreWrittenThroughAndStay) {
  fs::create_symlink("previous", folder_ / "link");
  fs::create_symlink("folder/later.bin", folder_ / "dangling");
  for (const std::string link : {"link", "dangling"}) {
    SCOPED_TRACE(link);
    const auto image = run({"image", "ex.quvpkg", "--tile", "0", "-o", link});
    ASSERT_EQ(image.status, 0) << image.err;
    EXPECT_TRUE(fs::is_symlink(folder_ / link));
    EXPECT_EQ(folder_.read(link), *example_package().tile_image(0));
  }
  auto expected_files = initial_files_;
  expected_files.insert({"link", "dangling", "folder/later.bin"});
  EXPECT_EQ(files(), expected_files);
}

TEST_F(OutputFiles, DevicesAndFifosAreWrittenDirectly) {
  const Bytes image = *example_package().tile_image(0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = folder_.read("fifo"); });
  const auto to_fifo = run({"image", "ex.quvpkg", "--tile", "0", "-o", "fifo"});
  reader.join();
  EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
  EXPECT_EQ(received, image);
  EXPECT_EQ(fs::status(folder_ / "fifo").type(), fs::file_type::fifo);

  const auto to_null = run({"dump", "ex.quvpkg", "-o", "/dev/null"});
  EXPECT_EQ(to_null.status, 0) << to_null.err;
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  const auto to_stdout = run({"image", "ex.quvpkg", "--tile", "0", "-o", "/dev/stdout"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, std::string(image.begin(), image.end()));

  auto expected_files = initial_files_;
  expected_files.insert("fifo");
  EXPECT_EQ(files(), expected_files);
}

TEST_F(OutputFiles, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  folder_.write("x.json", Bytes{'{', '}'});
  fs::create_symlink("ex.quvpkg", folder_ / "alias");
  fs::create_hard_link(folder_ / "ex.quvpkg", folder_ / "hard");
  const Bytes package = folder_.read("ex.quvpkg");
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
    std::string message;
  };
  const std::vector<Case> cases{
      {{"dump", "ex.quvpkg", "-o", "ex.quvpkg"},
       "",
       "'ex.quvpkg': is the same file as the input 'ex.quvpkg'; write to another file"},
      {{"image", "ex.quvpkg", "--tile", "0", "-o", "./ex.quvpkg"},
       "",
       "'./ex.quvpkg': is the same file as the input 'ex.quvpkg'; write to another file"},
      {{"dump", "ex.quvpkg", "-o", "alias"},
       "",
       "'alias': is the same file as the input 'ex.quvpkg'; write to another file"},
      {{"dump", "hard", "-o", "ex.quvpkg"},
       "",
       "'ex.quvpkg': is the same file as the input 'hard'; write to another file"},
      {{"pack", "x.json", "-o", "x.json"},
       "",
       "'x.json': is the same file as the input 'x.json'; write to another file"},
      {{"output", "ex.quvpkg", "--name", "logits", "--buffer", "out.bin", "-o", "out.bin"},
       "",
       "'out.bin': is the same file as the input 'out.bin'; write to another file"},
      {{"example", "-o", "new", "--buffer", "./new"},
       "",
       "'./new': is the same file as the output 'new'; write to another file"},
      {{"example", "-o", "previous", "--buffer", "previous"},
       "",
       "'previous': is the same file as the output 'previous'; write to another file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "quvpkg: error: " + c.message + "\n");
    EXPECT_EQ(folder_.read("ex.quvpkg"), package);
    EXPECT_EQ(folder_.read("previous"), Bytes(previous_contents.begin(), previous_contents.end()));
  }
  // Standard input counts by the file behind it.
  const auto piped = quv_package::testing_support::run_tool(
      {.program = "/bin/sh",
       .args = {"-c", std::string(QUVPKG_PATH) + " dump - -o ex.quvpkg < ex.quvpkg"},
       .folder = folder_.path()});
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err,
            "quvpkg: error: 'ex.quvpkg': is the same file as the input '-'; write to another "
            "file\n");
  EXPECT_EQ(folder_.read("ex.quvpkg"), package);
  auto expected_files = initial_files_;
  expected_files.insert({"x.json", "alias", "hard"});
  EXPECT_EQ(files(), expected_files);
}

// Every signal that ends the tool by default and can be caught, apart from those that report a
// fault or the tool's own failure.
std::vector<int> ending_signals() {
  std::vector<int> signals{SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                           SIGALRM,   SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU,
                           SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  signals.push_back(SIGRTMIN);
  signals.push_back(SIGRTMAX);
  return signals;
}

class OutputFilesAs : public OutputFiles {
 protected:
  // The tool run by `runner`, its arguments after `args`; `script` run by the shell instead when
  // given, with "Q" standing for the tool.
  [[nodiscard]] quv_package::testing_support::ToolRun run_as(Runner runner,
                                                             std::vector<std::string> args,
                                                             const std::string& script = {}) const {
    const bool shell = !script.empty();
    return quv_package::testing_support::run_tool(
        run_by(runner, {.program = shell ? "/bin/sh" : QUVPKG_PATH,
                        .args = shell ? std::vector<std::string>{"-c", script} : std::move(args),
                        .folder = folder_.path(),
                        .environment = {{"Q", QUVPKG_PATH}}}));
  }

  // Lets `nobody` into the test's folder.
  void open_folder_to_everyone() const {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::all);
    }
  }
};

TEST_F(OutputFilesAs, EverySignalThatEndsTheToolRemovesTheTemporaryFile) {
  open_folder_to_everyone();
  const std::string temporary = path(".previous.AbCdEf");
  for (const Runner runner : {Runner::test_user, Runner::nobody}) {
    if (!can_run_as(runner)) continue;
    for (const int signal : ending_signals()) {
      SCOPED_TRACE(runner_name(runner) + ", signal " + std::to_string(signal));
      folder_.write(".previous.AbCdEf", Bytes(3, 1));
      ASSERT_EQ(::chmod(temporary.c_str(), 0666), 0);
      EXPECT_EXIT(
          {
            become(runner);
            PendingTemporary pending(temporary);
            ::raise(signal);
          },
          ::testing::KilledBySignal(signal), "");
      EXPECT_FALSE(fs::exists(temporary));
    }
  }
  // Once released, the file is the destination's and stays.
  folder_.write(".previous.AbCdEf", Bytes(3, 1));
  EXPECT_EXIT(
      {
        PendingTemporary pending(temporary);
        pending.release();
        ::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs::exists(temporary));
}

// An output past `ulimit -f` (in the shell's blocks of 512 bytes) is an error that names the limit,
// not the end of the tool by SIGXFSZ, and neither the temporary file nor a part of the output stays
// behind, whether the output is new, replaces a file, or is written in place (checked before its
// first byte changes).
TEST_F(OutputFilesAs, AFileSizeLimitIsAnErrorAndLeavesNoTemporaryFile) {
  open_folder_to_everyone();
  for (const Runner runner : {Runner::test_user, Runner::nobody}) {
    if (!can_run_as(runner)) continue;
    for (const std::string output : {"dump.json", "previous"}) {
      SCOPED_TRACE(runner_name(runner) + ", " + output);
      const auto result = run_as(runner, {}, "ulimit -f 2; exec $Q dump ex.quvpkg -o " + output);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "quvpkg: error: '" + output +
                                "': the output exceeds the file size limit of 1024 bytes\n");
      EXPECT_EQ(files(), initial_files_);
      EXPECT_EQ(folder_.read("previous"),
                Bytes(previous_contents.begin(), previous_contents.end()));
    }
  }
  if (can_run_as(Runner::nobody)) {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0555), 0);
    const auto in_place =
        run_as(Runner::nobody, {}, "ulimit -f 2; exec $Q dump ex.quvpkg -o previous");
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    EXPECT_EQ(in_place.status, 1);
    EXPECT_EQ(in_place.err,
              "quvpkg: error: 'previous': the output exceeds the file size limit of 1024 bytes\n");
    EXPECT_EQ(folder_.read("previous"), Bytes(previous_contents.begin(), previous_contents.end()));
  }
}

// Names up to the system's limit are written, although the hidden temporary name beside them
// would be longer, and they replace a file of that name too.
TEST_F(OutputFiles, NamesUpToTheSystemsLimitAreWritten) {
  const auto limit = static_cast<std::size_t>(::pathconf(folder_.path().c_str(), _PC_NAME_MAX));
  Bytes package;
  ASSERT_TRUE(example_package().write(package).has_value());
  for (const std::size_t length : {limit - 8, limit - 1, limit}) {
    const std::string name(length, 'n');
    SCOPED_TRACE(length);
    for (int time = 0; time < 2; ++time) {
      const auto result = run({"example", "-o", path(name)});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(folder_.read(name), package);
    }
    auto expected = initial_files_;
    expected.insert(name);
    EXPECT_EQ(files(), expected);
    fs::remove(folder_ / name);
  }
}

// Replacing a file keeps its owner and group where the tool can set them, and its permission bits,
// but never the set-user-ID and set-group-ID bits, whoever replaces whose file: no rights granted
// to the old content go to the new.
TEST_F(OutputFilesAs, AReplacedFileKeepsItsOwnerButNeverItsSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  open_folder_to_everyone();
  const Bytes image = *example_package().tile_image(0);
  struct Case {
    std::string label;
    Runner runner;
    uid_t owner;
    mode_t mode;
    uid_t expected_owner;
    mode_t expected_mode;
  };
  const std::vector<Case> cases = {
      {"root replaces nobody's set-user-ID file", Runner::test_user, nobody_id, 04755, nobody_id,
       0755},
      {"root replaces nobody's private file", Runner::test_user, nobody_id, 0600, nobody_id, 0600},
      {"nobody replaces its own set-user-ID file", Runner::nobody, nobody_id, 06755, nobody_id,
       0755},
      {"nobody replaces its own sticky file", Runner::nobody, nobody_id, 01640, nobody_id, 01640},
      {"nobody replaces root's set-ID file", Runner::nobody, 0, 06777, nobody_id, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    folder_.write("owned.bin", Bytes(previous_contents.begin(), previous_contents.end()));
    ASSERT_EQ(::chown(path("owned.bin").c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path("owned.bin").c_str(), c.mode), 0);
    const auto result = run_as(c.runner, {"image", "ex.quvpkg", "--tile", "0", "-o", "owned.bin"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(folder_.read("owned.bin"), image);
    struct stat status {};
    ASSERT_EQ(::stat(path("owned.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.expected_owner);
    EXPECT_EQ(status.st_gid, c.expected_owner);
    EXPECT_EQ(status.st_mode & 07777, c.expected_mode);
    fs::remove(folder_ / "owned.bin");
  }
  EXPECT_EQ(files(), initial_files_);
}

// In a sticky folder a user may not replace another user's file, but may write it when its
// permissions allow: the tool then overwrites it in place, as `cat >` does.
TEST_F(OutputFilesAs, AStickyFolderIsWrittenLikeCat) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file that nobody writes";
  open_folder_to_everyone();
  fs::create_directory(folder_ / "sticky");
  ASSERT_EQ(::chmod(path("sticky").c_str(), 01777), 0);
  folder_.write("sticky/shared.bin", Bytes(previous_contents.begin(), previous_contents.end()));
  folder_.write("sticky/private.bin", Bytes(previous_contents.begin(), previous_contents.end()));
  ASSERT_EQ(::chmod(path("sticky/shared.bin").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(path("sticky/private.bin").c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path("sticky/shared.bin").c_str(), &before), 0);

  const auto shared =
      run_as(Runner::nobody, {"image", "ex.quvpkg", "--tile", "0", "-o", "sticky/shared.bin"});
  ASSERT_EQ(shared.status, 0) << shared.err;
  EXPECT_EQ(folder_.read("sticky/shared.bin"), *example_package().tile_image(0));
  struct stat after {};
  ASSERT_EQ(::stat(path("sticky/shared.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0U);

  const auto refused =
      run_as(Runner::nobody, {"image", "ex.quvpkg", "--tile", "0", "-o", "sticky/private.bin"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "quvpkg: error: 'sticky/private.bin': permission denied\n");
  EXPECT_EQ(folder_.read("sticky/private.bin"),
            Bytes(previous_contents.begin(), previous_contents.end()));
  auto expected_files = initial_files_;
  expected_files.insert({"sticky", "sticky/shared.bin", "sticky/private.bin"});
  EXPECT_EQ(files(), expected_files);
}

TEST(HeldSignals, DelayASignalUntilTheHoldEnds) {
  for (const int signal : ending_signals()) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          {
            const HeldSignals held;
            ::raise(signal);
            static_cast<void>(std::fputs("still running\n", stderr));
          }
          std::_Exit(0);
        },
        ::testing::KilledBySignal(signal), "^still running\n$");
  }
}

// SIGINT arrives with the write that overwrites a file in place, before its old tail is cut: the
// file still ends whole and new, and then the signal ends the tool.
TEST_F(OutputFilesAs, AnInPlaceOverwriteEndsOldOrNewUnderASignal) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to send the signal";
  const Runner runner = ::geteuid() == 0 ? Runner::nobody : Runner::test_user;
  open_folder_to_everyone();
  // Longer than the image, so a cut that never came would leave the old tail.
  folder_.write("folder/kept.bin", Bytes(100000, 0xEE));
  fs::permissions(folder_ / "folder" / "kept.bin", fs::perms::all);
  ASSERT_EQ(::chmod(path("folder").c_str(), 0555), 0);
  const auto result = quv_package::testing_support::run_tool(run_by(
      runner, {.program = "/usr/bin/strace",
               .args = {"-f", "-qq", "-o", "/dev/null", "-P", "folder/kept.bin", "-e",
                        "trace=write", "-e", "inject=write:signal=SIGINT:when=1", QUVPKG_PATH,
                        "image", "ex.quvpkg", "--tile", "0", "-o", "folder/kept.bin"},
               .folder = folder_.path()}));
  ASSERT_EQ(::chmod(path("folder").c_str(), 0755), 0);
  EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
  EXPECT_EQ(folder_.read("folder/kept.bin"), *example_package().tile_image(0));
  auto expected_files = initial_files_;
  expected_files.insert("folder/kept.bin");
  EXPECT_EQ(files(), expected_files);
}

// The sanitizers' options for a tool run under strace: LeakSanitizer cannot work under a tracer,
// and the other tests check for leaks.
std::string leak_check_off() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : "") +
         "detect_leaks=0";
}

// A signal that comes with the very call that creates the temporary file, before the tool has run
// a single instruction after it, still removes the file.
TEST_F(OutputFiles, ASignalAsTheTemporaryFileIsCreatedRemovesIt) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to send the signal";
  const std::vector<std::string> command{QUVPKG_PATH, "image", "ex.quvpkg", "--tile",
                                         "0",         "-o",    "previous"};
  const auto traced = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"-E", leak_check_off()});
    options.insert(options.end(), command.begin(), command.end());
    return quv_package::testing_support::run_tool(
        {.program = "/usr/bin/strace", .args = std::move(options), .folder = folder_.path()});
  };
  // Which of the tool's openat calls creates it, counted in a run that lets it through.
  const auto counted = traced({"-qq", "-e", "trace=openat"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  std::istringstream lines(counted.err);
  int creating = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("openat(")) continue;
    ++creating;
    if (line.find("O_CREAT|O_EXCL") != std::string::npos) break;
  }
  ASSERT_NE(counted.err.find("O_CREAT|O_EXCL"), std::string::npos) << counted.err;
  folder_.write("previous", Bytes(previous_contents.begin(), previous_contents.end()));

  const auto result = traced({"-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                              "inject=openat:signal=SIGTERM:when=" + std::to_string(creating)});
  EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
  EXPECT_EQ(folder_.read("previous"), Bytes(previous_contents.begin(), previous_contents.end()));
  EXPECT_EQ(files(), initial_files_);
}

// A new file's permissions are the kernel's, applied as it creates the file: the tool never sets
// the umask, which every thread of a process shares (the Python module saves from any thread).
TEST_F(OutputFiles, ANewFileTakesTheUmaskWithoutChangingIt) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to watch the umask";
  const mode_t mask = ::umask(027);
  const auto result = quv_package::testing_support::run_tool(
      {.program = "/usr/bin/strace",
       .args = {"-qq", "-e", "trace=umask", "-E", leak_check_off(), QUVPKG_PATH, "example", "-o",
                "new.quvpkg"},
       .folder = folder_.path()});
  ::umask(mask);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  struct stat status {};
  ASSERT_EQ(::stat(path("new.quvpkg").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);
}

}  // namespace
}  // namespace quvpkg
