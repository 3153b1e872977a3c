// How quvpkg reads its inputs and its command line: endless and oversized sources are read only
// as far as needed, memory running out and a mapped file shrinking under the tool are reported
// instead of ending it, and usage errors say what was wrong without echoing runaway arguments.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "example_package.hpp"
#include "input_file.hpp"
#include "quv_package/quv_package.hpp"
#include "tool_process.hpp"

namespace quvpkg {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using quv_package::testing::ToolRun;

class QuvpkgIo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quvpkg_io_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ASSERT_TRUE(example_package().write(package_).has_value());
    write("ex.quvpkg", package_);
    write("out.bin", example_output_buffer());
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  [[nodiscard]] ToolRun run(std::vector<std::string> args) const {
    return quv_package::testing::run_tool(
        {.program = QUVPKG_PATH, .args = std::move(args), .folder = folder_});
  }
  // `script` run by the shell, with "Q" standing for the tool.
  [[nodiscard]] ToolRun shell(const std::string& script) const {
    return quv_package::testing::run_tool({.program = "/bin/sh",
                                           .args = {"-c", script},
                                           .folder = folder_,
                                           .environment = {{"Q", QUVPKG_PATH}}});
  }

  fs::path folder_;
  Bytes package_;
};

TEST_F(QuvpkgIo, StreamsAreReadOnlyAsFarAsTheyAreNeeded) {
  const Bytes buffer = example_output_buffer();
  Bytes longer = buffer;
  longer.resize(buffer.size() + 32);
  write("long.bin", longer);
  write("zeros.bin", Bytes(8, 0));
  write("half.quvpkg", Bytes(package_.begin(), package_.begin() + 100));
  // The same bytes as a regular file give the message a stream must give.
  const ToolRun zeros = run({"validate", "zeros.bin"});
  const ToolRun half = run({"validate", "half.quvpkg"});
  ASSERT_EQ(zeros.status, 1);
  ASSERT_EQ(half.status, 1);
  const auto described = std::to_string(buffer.size());

  struct Case {
    std::string script;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases{
      {"$Q validate /dev/zero", 1, "",
       "quvpkg: error: '/dev/zero'" + zeros.err.substr(zeros.err.find("':") + 1)},
      {"head -c 100 ex.quvpkg | $Q validate -", 1, "",
       "quvpkg: error: '-'" + half.err.substr(half.err.find("':") + 1)},
      // A package followed by endless bytes: only the package is read.
      {"(cat ex.quvpkg; yes) | $Q validate -", 0, "ok\n", ""},
      {"cat ex.quvpkg | $Q info - > /dev/null", 0, "", ""},
      {"cat ex.quvpkg | $Q dump - --data omit -o /dev/null", 0, "", ""},
      // A stream is read only as far as the output used, so its excess goes unnoticed.
      {"yes | $Q output ex.quvpkg --name logits --buffer - -o /dev/null", 0, "", ""},
      {"$Q output ex.quvpkg --name logits --buffer long.bin -o /dev/null", 0, "",
       "quvpkg: warning: 'long.bin': the runtime output buffer holds " +
           std::to_string(longer.size()) + " bytes, but the outputs of 'ex.quvpkg' describe " +
           described + "\n"},
      {"cat out.bin | $Q output ex.quvpkg --name logits --buffer - -o /dev/null", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ToolRun result = shell(c.script);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(QuvpkgIo, RunningOutOfMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#else
  // A segment table announcing 512 MiB, then that many bytes, read under a 256 MiB limit.
  const ToolRun result = shell(
      "ulimit -v 262144; (printf '\\000\\000\\000\\000\\000\\000\\000\\004'; "
      "head -c 536870912 /dev/zero) | $Q validate -");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "quvpkg: error: '-': out of memory\n");
#endif
}

TEST_F(QuvpkgIo, UsageErrorsSayWhatWasWrong) {
  write("-x.quvpkg", package_);
  const std::string digits(100000, '1');
  const std::string profile_of = "profile ex.quvpkg --buffer out.bin -o r.prof --clock-hz";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"bogus"},
       "unknown command 'bogus' (commands: diff, dump, example, image, info, output, pack, "
       "profile, validate)"},
      {{"-v", "--log-level", "info", "bogus", "x"},
       "unknown command 'bogus' (commands: diff, dump, example, image, info, output, pack, "
       "profile, validate)"},
      {{"validate", "-x.quvpkg"},
       "PACKAGE is required (to name the file '-x.quvpkg', put '--' before it)"},
      {{"profile", "ex.quvpkg", "--buffer", "out.bin", "-o", "r.prof", "--clock-hz", "-5"},
       "--clock-hz: -5 is not a whole number from 1 to 18446744073709551615"},
      {{"profile", "ex.quvpkg", "--buffer", "out.bin", "-o", "r.prof", "--clock-hz",
        "18446744073709551616"},
       "--clock-hz: 18446744073709551616 is not a whole number from 1 to 18446744073709551615"},
      {{"profile", "ex.quvpkg", "--buffer", "out.bin", "-o", "r.prof", "--clock-hz", "0x10"},
       "--clock-hz: 0x10 is not a whole number from 1 to 18446744073709551615"},
      {{"profile", "trace", "r.prof", "-o", "t.json", "--clock-hz", "+7"},
       "--clock-hz: +7 is not a whole number from 1 to 18446744073709551615"},
      {{"image", "ex.quvpkg", "--tile", digits, "-o", "t.bin"},
       "--tile: " + digits.substr(0, 32) +
           "... (100000 bytes) is not a whole number from 0 to 4294967295"},
      {{"dump", "ex.quvpkg", "--data", digits},
       "--data: " + digits.substr(0, 32) + "... (100000 bytes) not in {hex,base64,omit}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back().substr(0, 40));
    const ToolRun result = run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quvpkg: error: " + c.message + "\nRun 'quvpkg --help' for more information.\n");
  }
  // What the hints and limits point to works.
  EXPECT_EQ(run({"validate", "--", "-x.quvpkg"}).out, "ok\n");
  const ToolRun largest = run({"profile", "ex.quvpkg", "--buffer", "out.bin", "--clock-hz",
                               "18446744073709551615", "-o", "r.prof"});
  EXPECT_EQ(largest.status, 0) << largest.err;
}

// Another process truncating a mapped input makes reading it fault; the tool reports that.
TEST_F(QuvpkgIo, AFileTruncatedWhileMappedEndsWithAClearError) {
  const std::string path = (folder_ / "shrinking.bin").string();
  write("shrinking.bin", Bytes(3 * 4096, 0x5a));
  EXPECT_EXIT(
      {
        const auto bytes = read_input(path);
        if (!bytes || !bytes->file().mapped()) std::exit(3);
        if (::truncate(path.c_str(), 0) != 0) std::exit(4);
        const volatile std::uint8_t last = bytes->data()[bytes->size() - 1];
        std::exit(last == 0x5a ? 5 : 6);
      },
      ::testing::ExitedWithCode(1),
      "^quvpkg: error: '" + path + "': the file was truncated while being read\n$");
}

}  // namespace
}  // namespace quvpkg
