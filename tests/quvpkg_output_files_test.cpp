// Every file quvpkg writes appears whole or not at all: a command that fails leaves an existing
// output file as it was, a destination that cannot be written is reported, a replaced file keeps
// its permissions, and no temporary file is ever left beside the destination. The commands run in
// this process on real files; the command-line test covers the same paths through the program.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "example_package.hpp"
#include "quv_package/quv_package.hpp"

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
    truncated_message = "damaged framing: message ends inside its segments: 40 of " +
                        std::to_string(package.size()) +
                        " bytes present; the file is not a valid package";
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
      names.insert(fs::relative(entry.path(), folder_).string());
    }
    return names;
  }

  fs::path folder_;
  std::set<std::string> initial_files_;
  std::string truncated_message;  // what reading truncated.quvpkg reports
};

struct Refusal {
  std::string name;
  std::function<CommandResult()> run;
  std::string file;  // the file the error names
  std::string message;
};

void expect_refused(const Refusal& refusal) {
  const CommandResult result = refusal.run();
  ASSERT_FALSE(result.has_value()) << "exit status " << *result;
  EXPECT_EQ(result.error().file, refusal.file);
  EXPECT_EQ(result.error().message, refusal.message);
}

TEST_F(OutputFiles, AFailingCommandLeavesAnExistingOutputUntouched) {
  const std::string package = path("ex.quvpkg");
  const std::string previous = path("previous");
  const std::vector<Refusal> refusals{
      {"image of an unknown tile",
       [&] { return run_image({.package = package, .tile = 99, .output = previous}); }, package,
       "unknown tile 99"},
      {"image of an unreadable package",
       [&] {
         return run_image({.package = path("truncated.quvpkg"), .tile = 0, .output = previous});
       },
       path("truncated.quvpkg"), truncated_message},
      {"output that the package lacks",
       [&] {
         return run_output({.package = package,
                            .name = "missing",
                            .buffer = path("out.bin"),
                            .output = previous});
       },
       package, "application has no missing output binding"},
      {"output beyond the buffer",
       [&] {
         return run_output({.package = package,
                            .name = "logits",
                            .buffer = path("short.bin"),
                            .output = previous});
       },
       path("short.bin"),
       "output logits slice 0 needs bytes 0..40 of the runtime output buffer, which holds 4 bytes"},
      {"profile of a short buffer",
       [&] {
         return run_profile(
             {.package = package, .buffer = path("short.bin"), .clock_hz = 1, .output = previous});
       },
       package, "profile binding exceeds runtime output"},
      {"trace of an unsupported report",
       [&] { return run_profile_trace({.report = path("old.report"), .output = previous}); },
       path("old.report"), "unsupported profile schema version 0"},
      {"dump of an unreadable package",
       [&] {
         return run_dump(
             {.package = path("truncated.quvpkg"), .data = DataEncoding::hex, .output = previous});
       },
       path("truncated.quvpkg"), truncated_message},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    expect_refused(refusal);
    EXPECT_EQ(read("previous"), Bytes(previous_contents.begin(), previous_contents.end()));
    EXPECT_EQ(files(), initial_files_);
  }
}

TEST_F(OutputFiles, AnUnwritableDestinationIsReportedAndLeavesNoTemporaryFile) {
  const std::string package = path("ex.quvpkg");
  std::vector<Refusal> refusals{
      // The temporary file is written in full before the rename fails; it must go again.
      {"destination is a folder",
       [&] { return run_image({.package = package, .tile = 0, .output = path("folder")}); },
       path("folder"), "is a directory"},
      {"destination inside a regular file",
       [&] {
         return run_example({.output = path("ex.quvpkg/new.quvpkg"), .buffer = std::nullopt});
       },
       path("ex.quvpkg/new.quvpkg"), "not a directory"},
      {"destination in a missing folder",
       [&] { return run_image({.package = package, .tile = 0, .output = path("no/x.bin")}); },
       path("no/x.bin"), "no such file or directory"},
  };
  // The superuser writes into read-only folders anyway, so that case only means something for
  // other users.
  if (::geteuid() != 0) {
    fs::permissions(folder_ / "folder", fs::perms::owner_read | fs::perms::owner_exec);
    refusals.push_back(
        {"destination in a read-only folder",
         [&] { return run_image({.package = package, .tile = 0, .output = path("folder/x.bin")}); },
         path("folder/x.bin"), "permission denied"});
  }
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    expect_refused(refusal);
    EXPECT_EQ(files(), initial_files_);
    EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
  }
  fs::permissions(folder_ / "folder", fs::perms::owner_all);
}

TEST_F(OutputFiles, ASuccessfulCommandReplacesTheWholeFileAndKeepsItsPermissions) {
  ASSERT_EQ(::chmod(path("previous").c_str(), 0640), 0);
  const CommandResult image =
      run_image({.package = path("ex.quvpkg"), .tile = 0, .output = path("previous")});
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(read("previous"), *example_package().tile_image(0));
  struct stat status {};
  ASSERT_EQ(::stat(path("previous").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);

  // A new file gets what the umask allows of read and write for everyone.
  const mode_t mask = ::umask(022);
  const CommandResult report = run_profile({.package = path("ex.quvpkg"),
                                            .buffer = path("out.bin"),
                                            .clock_hz = 1,
                                            .output = path("new.report")});
  ::umask(mask);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  ASSERT_EQ(::stat(path("new.report").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644U);
  const auto read_back = quv_package::ProfileReport::read(read("new.report"));
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, *example_package().profile_report(example_output_buffer(), 1));

  auto expected_files = initial_files_;
  expected_files.insert("new.report");
  EXPECT_EQ(files(), expected_files);
}

}  // namespace
}  // namespace quvpkg
