// Every file quvpkg writes appears whole or not at all: a command that fails leaves an existing
// output file as it was, a destination that cannot be written is reported, a replaced file keeps
// its permissions, and no temporary file is ever left beside the destination. Devices, FIFOs and
// symbolic links are written through, never replaced, and no output may overwrite an input.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "example_package.hpp"
#include "pending_temporary.hpp"
#include "quv_package/quv_package.hpp"
#include "tool_process.hpp"

namespace quvpkg {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view previous_contents = "previous contents";

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quvpkg_output_files.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    Bytes package;
    ASSERT_TRUE(example_package().write(package).has_value());
    write("ex.quvpkg", package);
    write("out.bin", example_output_buffer());
    write("short.bin", Bytes(4, 0xAB));
    write("truncated.quvpkg", Bytes(package.begin(), package.begin() + 40));
    truncated_message = "message ends inside its segments: 40 of " +
                        std::to_string(package.size()) + " bytes present";
    // A report message whose root is null, so its schema version reads as 0.
    write("old.report", Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    write("previous", Bytes(previous_contents.begin(), previous_contents.end()));
    fs::create_directory(folder_ / "folder");
    initial_files_ = files();
  }
  void TearDown() override { fs::remove_all(folder_); }

  [[nodiscard]] std::string path(const std::string& name) const {
    return (folder_ / name).string();
  }

  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  [[nodiscard]] Bytes read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  [[nodiscard]] std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      names.insert(entry.path().lexically_relative(folder_).string());
    }
    return names;
  }

  [[nodiscard]] quv_package::testing::ToolRun run(std::vector<std::string> args) const {
    return quv_package::testing::run_tool(
        {.program = QUVPKG_PATH, .args = std::move(args), .folder = folder_});
  }

  fs::path folder_;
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
    EXPECT_EQ(read("previous"), Bytes(previous_contents.begin(), previous_contents.end()));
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
  constexpr uid_t nobody = 65534;
  const bool as_root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  write("folder/kept.bin", Bytes(previous_contents.begin(), previous_contents.end()));
  if (as_root) {
    ASSERT_EQ(::chown(path("folder").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(path("folder/kept.bin").c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chmod(path("folder").c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path("folder/kept.bin").c_str(), &before), 0);
  const auto run_unprivileged = [&](std::vector<std::string> args) {
    if (!as_root) return run(std::move(args));
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", QUVPKG_PATH});
    return quv_package::testing::run_tool(
        {.program = "/usr/bin/setpriv", .args = std::move(args), .folder = folder_});
  };

  const auto kept =
      run_unprivileged({"image", path("ex.quvpkg"), "--tile", "0", "-o", path("folder/kept.bin")});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(read("folder/kept.bin"), *example_package().tile_image(0));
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
  EXPECT_EQ(read("previous"), *example_package().tile_image(0));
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
  const auto read_back = quv_package::ProfileReport::read(read("new.report"));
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
    EXPECT_EQ(read(link), *example_package().tile_image(0));
  }
  auto expected_files = initial_files_;
  expected_files.insert({"link", "dangling", "folder/later.bin"});
  EXPECT_EQ(files(), expected_files);
}

TEST_F(OutputFiles, DevicesAndFifosAreWrittenDirectly) {
  const Bytes image = *example_package().tile_image(0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = read("fifo"); });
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
  write("x.json", {'{', '}'});
  fs::create_symlink("ex.quvpkg", folder_ / "alias");
  fs::create_hard_link(folder_ / "ex.quvpkg", folder_ / "hard");
  const Bytes package = read("ex.quvpkg");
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
    EXPECT_EQ(read("ex.quvpkg"), package);
    EXPECT_EQ(read("previous"), Bytes(previous_contents.begin(), previous_contents.end()));
  }
  // Standard input counts by the file behind it.
  const auto piped = quv_package::testing::run_tool(
      {.program = "/bin/sh",
       .args = {"-c", std::string(QUVPKG_PATH) + " dump - -o ex.quvpkg < ex.quvpkg"},
       .folder = folder_});
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err,
            "quvpkg: error: 'ex.quvpkg': is the same file as the input '-'; write to another "
            "file\n");
  EXPECT_EQ(read("ex.quvpkg"), package);
  auto expected_files = initial_files_;
  expected_files.insert({"x.json", "alias", "hard"});
  EXPECT_EQ(files(), expected_files);
}

TEST_F(OutputFiles, AnInterruptingSignalRemovesTheTemporaryFile) {
  const std::string temporary = path(".previous.AbCdEf");
  write(".previous.AbCdEf", Bytes(3, 1));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    write(".previous.AbCdEf", Bytes(3, 1));
    EXPECT_EXIT(
        {
          PendingTemporary pending(temporary);
          ::raise(signal);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_FALSE(fs::exists(temporary));
  }
  // Once released, the file is the destination's and stays.
  write(".previous.AbCdEf", Bytes(3, 1));
  EXPECT_EXIT(
      {
        PendingTemporary pending(temporary);
        pending.release();
        ::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs::exists(temporary));
}

}  // namespace
}  // namespace quvpkg
