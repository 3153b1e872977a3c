// How quvpkg reads its inputs and its command line: endless and oversized sources are read only
// as far as needed, a runtime buffer only for the output used however far into it that lies,
// memory running out and a mapped file shrinking under the tool are reported instead of ending it
// (a SIGBUS sent from outside still ends it), and `info` says the same of a file and of a pipe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atomic_file.hpp"
#include "example_package.hpp"
#include "input_file.hpp"
#include "pending_temporary.hpp"
#include "printable_text.hpp"
#include "quv_package/quv_package.hpp"
#include "record_file.hpp"
#include "temporary_folder.hpp"
#include "tool_process.hpp"

namespace quvpkg {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using quv_package::testing_support::become;
using quv_package::testing_support::can_run_as;
using quv_package::testing_support::Runner;
using quv_package::testing_support::runner_name;
using quv_package::testing_support::ToolRun;

// The example package with an output "far" of 8 bytes placed `offset` bytes into the runtime
// output buffer, ahead of the others.
quv_package::Application with_far_output(std::uint64_t offset) {
  quv_package::Application far = example_package();
  far.outputs.insert(
      far.outputs.begin(),
      {.name = "far",
       .dtype = "uint8",
       .shape = {8},
       .slices = {{.tile = 0, .tile_address = 0x4c000, .file_offset = offset, .size = 8}}});
  return far;
}

class QuvpkgIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(example_package().write(package_).has_value());
    folder_.write("ex.quvpkg", package_);
    folder_.write("out.bin", example_output_buffer());
  }

  void write_package(const std::string& name, const quv_package::Application& application) const {
    Bytes bytes;
    ASSERT_TRUE(application.write(bytes).has_value());
    folder_.write(name, bytes);
  }

  [[nodiscard]] ToolRun run(std::vector<std::string> args) const {
    return quv_package::testing_support::run_tool(
        {.program = QUVPKG_PATH, .args = std::move(args), .folder = folder_.path()});
  }
  // `script` run by the shell, with "Q" standing for the tool.
  [[nodiscard]] ToolRun shell(const std::string& script) const {
    return quv_package::testing_support::run_tool({.program = "/bin/sh",
                                                   .args = {"-c", script},
                                                   .folder = folder_.path(),
                                                   .environment = {{"Q", QUVPKG_PATH}}});
  }

  const quv_package::testing_support::TemporaryFolder folder_{"quvpkg_io_test"};
  Bytes package_;
};

TEST_F(QuvpkgIo, StreamsAreReadOnlyAsFarAsTheyAreNeeded) {
  const Bytes buffer = example_output_buffer();
  Bytes longer = buffer;
  longer.resize(buffer.size() + 32);
  folder_.write("long.bin", longer);
  folder_.write("zeros.bin", Bytes(8, 0));
  folder_.write("half.quvpkg", Bytes(package_.begin(), package_.begin() + 100));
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

// Another process truncating a mapped input makes reading it fault; the tool reports that, with
// the file's name escaped like in every other line.
TEST_F(QuvpkgIo, AFileTruncatedWhileMappedEndsWithAClearError) {
  const std::string path = (folder_ / "shrinking\x1b[31m\n.bin").string();
  folder_.write("shrinking\x1b[31m\n.bin", Bytes(3 * 4096, 0x5a));
  EXPECT_EXIT(
      {
        const auto bytes = read_input(path);
        if (!bytes || !bytes->file().mapped()) std::exit(3);
        if (::truncate(path.c_str(), 0) != 0) std::exit(4);
        const volatile std::uint8_t last = bytes->data()[bytes->size() - 1];
        std::exit(last == 0x5a ? 5 : 6);
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq("quvpkg: error: '" + printable_text(path) +
                    "': the file was truncated while being read\n"));

  // The same for a report whose bytes its reader owns.
  const std::string report = (folder_ / "report.prof").string();
  Bytes encoded;
  ASSERT_TRUE((quv_package::ProfileReport{.clock_hz = 1, .tiles = {quv_package::TileProfile{}}})
                  .write(encoded)
                  .has_value());
  folder_.write("report.prof", encoded);
  EXPECT_EXIT(
      {
        auto opened = open_report(report);
        if (!opened) std::exit(3);
        if (::truncate(report.c_str(), 0) != 0) std::exit(4);
        quv_package::TileProfile tile;
        std::exit(opened->reader.read_tile(0, tile) ? 5 : 6);
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq("quvpkg: error: '" + report + "': the file was truncated while being read\n"));
}

// Output bytes written straight from a mapped buffer that another process cut: the kernel refuses
// to read them, and the error names the buffer, not the output, of which nothing stays behind.
TEST_F(QuvpkgIo, ABufferCutWhileItsOutputIsWrittenIsNamed) {
  const std::string buffer = (folder_ / "out.bin").string();
  EXPECT_EXIT(
      {
        const auto bytes = read_input_range(buffer, 0, 40);
        if (!bytes || !bytes->file().mapped()) std::exit(3);
        if (::truncate(buffer.c_str(), 0) != 0) std::exit(4);
        std::exit(write_output((folder_ / "logits.bin").string(), bytes->bytes()) ? 5 : 6);
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq("quvpkg: error: '" + buffer + "': the file was truncated while being read\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 2);
}

// SIGBUS sent by another process is no fault in a mapping: the guard removes an unfinished output
// and lets the signal end the tool, instead of swallowing it.
TEST_F(QuvpkgIo, ABusSignalFromOutsideTakesItsDefaultEffect) {
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
  const std::string mapped = (folder_ / "mapped.bin").string();
  folder_.write("mapped.bin", Bytes(4096, 0x5a));
  const std::string temporary = (folder_ / ".out.AbCdEf").string();
  for (const Runner runner : {Runner::test_user, Runner::nobody}) {
    if (!can_run_as(runner)) continue;
    SCOPED_TRACE(runner_name(runner));
    folder_.write(".out.AbCdEf", Bytes(3, 1));
    ASSERT_EQ(::chmod(temporary.c_str(), 0666), 0);
    EXPECT_EXIT(
        {
          become(runner);
          const auto bytes = read_input(mapped);
          if (!bytes || !bytes->file().mapped()) std::exit(3);
          const PendingTemporary pending(temporary);
          ::kill(::getpid(), SIGBUS);
          std::exit(4);
        },
        ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_FALSE(fs::exists(temporary));
  }
}

// A valid package may place an output 2^62 bytes into the runtime output buffer. Only that output's
// bytes are kept: skipped by seeking on /dev/zero, read and dropped from a pipe, and a buffer that
// ends before it says how many bytes it holds.
TEST_F(QuvpkgIo, AnOutputFarIntoTheBufferIsReachedWithoutKeepingWhatComesBefore) {
  constexpr std::uint64_t far_offset = std::uint64_t{1} << 62;
  const quv_package::Application far = with_far_output(far_offset);
  write_package("far.quvpkg", far);
  const std::uint64_t logits_at = far_offset + 8;
  const std::uint64_t logits_bytes = *far.outputs[1].byte_len();
  const std::uint64_t described = *far.output_buffer_size();
#if defined(__SANITIZE_ADDRESS__)
  const std::string limited = "";  // the address sanitizer needs more address space
#else
  const std::string limited = "ulimit -v 262144; ";
#endif
  const auto needs = [&](std::uint64_t holds) {
    return "quvpkg: warning: '" + std::string(holds == 1000 ? "-" : "out.bin") +
           "': the runtime output buffer holds " + std::to_string(holds) +
           " bytes, but the outputs of 'far.quvpkg' describe " + std::to_string(described) +
           "\nquvpkg: error: '" + std::string(holds == 1000 ? "-" : "out.bin") +
           "': output logits needs bytes " + std::to_string(logits_at) + ".." +
           std::to_string(logits_at + logits_bytes) +
           " of the runtime output buffer, which holds " + std::to_string(holds) + " bytes\n";
  };
  struct Case {
    std::string script;
    int status;
    std::string err;
  };
  const std::vector<Case> cases{
      {limited + "$Q output far.quvpkg --name logits --buffer /dev/zero -o l.bin", 0, ""},
      {limited + "$Q profile far.quvpkg --buffer /dev/zero --clock-hz 1 -o r.prof", 0, ""},
      {"$Q output far.quvpkg --name logits --buffer out.bin -o l.bin", 1,
       needs(example_output_buffer().size())},
      {"head -c 1000 /dev/zero | $Q output far.quvpkg --name logits --buffer - -o l.bin", 1,
       needs(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ToolRun result = shell(c.script);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(folder_.read("l.bin"), Bytes(logits_bytes, 0));
  const ToolRun report = run({"profile", "show", "r.prof"});
  EXPECT_EQ(report.status, 0) << report.err;
}

// pack reads a stream as it comes: an endless or hostile one is refused at its first wrong byte, a
// NUL byte, nesting beyond the limit or a member the layout lacks, instead of being read whole.
TEST_F(QuvpkgIo, PackRefusesAnEndlessStreamAtItsFirstWrongByte) {
#if defined(__SANITIZE_ADDRESS__)
  const std::string limited = "";  // the address sanitizer needs more address space
#else
  const std::string limited = "ulimit -v 262144; ";
#endif
  struct Case {
    std::string script;
    std::string err;
  };
  const std::vector<Case> cases{
      {"$Q pack /dev/zero -o p.quvpkg",
       "'/dev/zero': not JSON: byte 0 is a NUL byte, so this is a binary file; pack reads the JSON "
       "that dump writes"},
      {"yes '[' | $Q pack - -o p.quvpkg",
       "'-': parse error at line 65, column 1: nested deeper than 64 levels"},
      {"(printf '{\"format\": \"quv_package.application/1\", \"zzz\": ['; yes '{},') | $Q pack - "
       "-o p.quvpkg",
       "'-': zzz: unknown field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ToolRun result = shell(limited + c.script);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "quvpkg: error: " + c.err + "\n");
  }
  EXPECT_FALSE(fs::exists(folder_ / "p.quvpkg"));
}

// Memory follows what a command keeps, not what it reads: the peak resident memory of the tool
// (and of the programs feeding it) stays under 64 MiB for an output 256 MiB into a buffer streamed
// through a pipe, and for a 16 MB dump refused for a member the layout lacks ("zzz": [{},{},…]),
// mapped or streamed. Reading either whole would take several times that.
TEST_F(QuvpkgIo, MemoryFollowsWhatACommandKeeps) {
  constexpr std::uint64_t far_offset = std::uint64_t{256} << 20;
  const quv_package::Application far = with_far_output(far_offset);
  write_package("far.quvpkg", far);
  const std::uint64_t logits_bytes = *far.outputs[1].byte_len();  // after "far" in the buffer
  const ToolRun dump = run({"dump", "ex.quvpkg"});
  ASSERT_EQ(dump.status, 0);
  // Laid out as dump writes it, so that the quick pass looks at it first.
  const auto fields = dump.out.find("  \"compiler_version\"");
  ASSERT_NE(fields, std::string::npos);
  std::string zzz = dump.out.substr(0, fields) + "  \"zzz\": [";
  for (int i = 0; i < 5'000'000; ++i) zzz += "{},";
  zzz += "{}],\n" + dump.out.substr(fields);
  folder_.write("zzz.json", Bytes(zzz.begin(), zzz.end()));

  struct Case {
    std::string script;
    std::string err;
  };
  const std::vector<Case> cases{
      {"head -c " + std::to_string(far_offset + 8 + logits_bytes) +
           " /dev/zero | $Q output far.quvpkg --name logits --buffer - -o logits.bin",
       ""},
      {"$Q pack zzz.json -o p.quvpkg", "quvpkg: error: 'zzz.json': zzz: unknown field\n"},
      {"cat zzz.json | $Q pack - -o p.quvpkg", "quvpkg: error: '-': zzz: unknown field\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ToolRun result = shell(c.script);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(result.err, c.err);
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer alone takes more
    EXPECT_LT(result.peak_memory_kib, 64 * 1024);
#endif
  }
  EXPECT_EQ(folder_.read("logits.bin"), Bytes(logits_bytes, 0));
}

// `info` describes the message and whether bytes follow it, not the file's size, so the same
// bytes give the same summary from a file and through a pipe, even an endless one; only a file's
// trailer is read.
TEST_F(QuvpkgIo, InfoFromAPipeIsInfoFromTheFile) {
  Bytes trailing = package_;
  trailing.insert(trailing.end(), 5, 0x5a);
  folder_.write("trailing.quvpkg", trailing);
  struct Case {
    std::string file;
    std::string piped;
    bool bytes_after;
  };
  const std::vector<Case> cases{
      {"ex.quvpkg", "cat ex.quvpkg", false},
      {"trailing.quvpkg", "cat trailing.quvpkg", true},
      {"trailing.quvpkg", "(cat ex.quvpkg; yes)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piped);
    for (const std::string format : {"", " --json"}) {
      const ToolRun from_file = shell("$Q info " + c.file + format);
      const ToolRun from_pipe = shell(c.piped + " | $Q info -" + format);
      ASSERT_EQ(from_file.status, 0) << from_file.err;
      ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
      std::string expected = from_file.out;
      if (format.empty()) expected.replace(0, expected.find("':"), "package '-");
      // What follows the message of a stream is not read, so its trailer goes unknown there.
      if (format.empty() && c.bytes_after) {
        const auto trailer = expected.rfind("trailer: ");
        ASSERT_NE(trailer, std::string::npos) << expected;
        expected.replace(trailer, std::string::npos, "trailer: not read from a stream\n");
      }
      if (!format.empty() && c.bytes_after) {
        const auto trailer = expected.rfind("\"trailer\": ");
        ASSERT_NE(trailer, std::string::npos) << expected;
        expected.replace(trailer, std::string::npos,
                         "\"trailer\": {\n    \"error\": \"not read from a stream\"\n  }\n}\n");
      }
      EXPECT_EQ(from_pipe.out, expected);
      EXPECT_EQ(from_file.out.find("after the message") != std::string::npos ||
                    from_file.out.find("\"bytes_after_message\": true") != std::string::npos,
                c.bytes_after);
    }
  }
}

}  // namespace
}  // namespace quvpkg
