// Opening files: each kind of input gives its bytes (mapped where it can be, read only as far as
// asked where not) or a clear Io error, and a part of a file is reached without keeping what lies
// before it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quv_package/quv_package.hpp"
#include "sample.hpp"
#include "temporary_folder.hpp"

namespace quv_package {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Extent = FileBuffer::Extent;

class FileBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing_support::sample().write(package_).has_value()); }

  // The package followed by `extra` bytes of 0x5a.
  [[nodiscard]] Bytes package_and(std::size_t extra) const {
    Bytes bytes = package_;
    bytes.insert(bytes.end(), extra, 0x5a);
    return bytes;
  }

  const testing_support::TemporaryFolder folder_{"file_buffer_test"};
  Bytes package_;
};

Bytes held(const FileBuffer& file) {
  return {file.bytes().begin(), file.bytes().end()};
}

void expect_io_error(const std::expected<FileBuffer, PackageError>& file, int error) {
  ASSERT_FALSE(file.has_value());
  ASSERT_EQ(file.error().kind(), PackageError::Kind::Io) << file.error();
  EXPECT_EQ(file.error().io_error()->value(), error) << file.error();
}

// A pipe whose writer sends `bytes` and then, unless `then_close`, keeps sending 0x5a until the
// reader goes away.
class Pipe {
 public:
  Pipe(Bytes bytes, bool then_close) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end_ = ends[0];
    writer_ = std::thread([bytes = std::move(bytes), then_close, fd = ends[1]] {
      // The reader closing its end makes a write fail instead of ending the test.
      sigset_t pipe_signal;
      ::sigemptyset(&pipe_signal);
      ::sigaddset(&pipe_signal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const auto send = [fd](const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
          const ssize_t sent = ::write(fd, data, size);
          if (sent <= 0) return false;
          data += sent;
          size -= static_cast<std::size_t>(sent);
        }
        return true;
      };
      bool open = send(bytes.data(), bytes.size());
      const Bytes endless(4096, 0x5a);
      while (open && !then_close) open = send(endless.data(), endless.size());
      ::close(fd);
    });
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    ::close(read_end_);
    writer_.join();
  }
  [[nodiscard]] int read_end() const { return read_end_; }

 private:
  int read_end_ = -1;
  std::thread writer_;
};

TEST_F(FileBufferTest, EachKindOfInputGivesItsBytesOrAClearError) {
  // A regular file is mapped whole, bytes after the message included.
  const auto regular = FileBuffer::open(folder_.write("p.quvpkg", package_and(3)));
  ASSERT_TRUE(regular.has_value()) << regular.error();
  EXPECT_TRUE(regular->mapped());
  EXPECT_EQ(held(*regular), package_and(3));
  EXPECT_EQ(regular->file_size(), package_.size() + 3);

  // Asked not to map, it is read as far as the message goes.
  const auto copied =
      FileBuffer::open(folder_ / "p.quvpkg", Extent::framed_message, FileBuffer::Mapping::never);
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_FALSE(copied->mapped());
  EXPECT_EQ(held(*copied), package_);

  const auto empty = FileBuffer::open(folder_.write("empty", Bytes{}));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->bytes().empty());
  EXPECT_EQ(empty->file_size(), 0U);

  // /proc files say their size is 0, yet hold bytes.
  const auto proc = FileBuffer::open("/proc/self/status", Extent::whole);
  ASSERT_TRUE(proc.has_value()) << proc.error();
  EXPECT_FALSE(proc->mapped());
  const std::string status(proc->bytes().begin(), proc->bytes().end());
  EXPECT_TRUE(status.starts_with("Name:")) << status;

  // /sys files refuse to be mapped; they are read instead.
  const auto sys = FileBuffer::open("/sys/kernel/mm/transparent_hugepage/enabled", Extent::whole);
  if (sys.has_value()) {
    EXPECT_FALSE(sys->mapped());
    EXPECT_FALSE(sys->bytes().empty());
  }

  // A device is read only as far as its segment table announces: /dev/zero announces one empty
  // segment, 8 bytes in all.
  const auto zeros = FileBuffer::open("/dev/zero");
  ASSERT_TRUE(zeros.has_value()) << zeros.error();
  EXPECT_EQ(held(*zeros), Bytes(8, 0));
  EXPECT_EQ(zeros->file_size(), std::nullopt);

  expect_io_error(FileBuffer::open(folder_.path()), EISDIR);
  expect_io_error(FileBuffer::open(folder_ / "missing"), ENOENT);
  expect_io_error(FileBuffer::open(folder_ / "p.quvpkg" / "inside"), ENOTDIR);
  if (::geteuid() != 0) {
    fs::permissions(folder_ / "p.quvpkg", fs::perms::none);
    expect_io_error(FileBuffer::open(folder_ / "p.quvpkg"), EACCES);
  }
}

TEST_F(FileBufferTest, AStreamIsReadAsFarAsAsked) {
  struct Case {
    std::string label;
    Bytes sent;
    bool then_close;
    Extent extent;
    Bytes expected;
    std::optional<std::uint64_t> file_size;
  };
  const std::vector<Case> cases = {
      {"the message of an endless stream", package_, false, Extent::framed_message, package_,
       std::nullopt},
      {"and the byte after it", package_, false, Extent::framed_message_and_next_byte,
       package_and(1), std::nullopt},
      {"no byte after the message", package_, true, Extent::framed_message_and_next_byte, package_,
       package_.size()},
      {"a message cut short", Bytes(package_.begin(), package_.begin() + 20), true,
       Extent::framed_message, Bytes(package_.begin(), package_.begin() + 20), 20},
      {"a table no reader accepts stops the read", Bytes{0xff, 0xff, 0xff, 0xff}, false,
       Extent::framed_message, Bytes{0xff, 0xff, 0xff, 0xff}, std::nullopt},
      {"nor reads the byte after it", Bytes{0xff, 0xff, 0xff, 0xff}, false,
       Extent::framed_message_and_next_byte, Bytes{0xff, 0xff, 0xff, 0xff}, std::nullopt},
      {"text to its end", package_and(100000), true, Extent::whole, package_and(100000),
       package_.size() + 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Pipe pipe(c.sent, c.then_close);
    const auto file = FileBuffer::open(pipe.read_end(), c.extent);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_FALSE(file->mapped());
    EXPECT_EQ(held(*file), c.expected);
    EXPECT_EQ(file->file_size(), c.file_size);
  }
}

TEST_F(FileBufferTest, APartOfAFileKeepsOnlyItsBytes) {
  Bytes counting(1000);
  for (std::size_t at = 0; at < counting.size(); ++at) counting[at] = static_cast<std::uint8_t>(at);
  const fs::path path = folder_.write("counting.bin", counting);
  const auto slice = [&](std::size_t from, std::size_t to) {
    return Bytes(counting.begin() + static_cast<std::ptrdiff_t>(from),
                 counting.begin() + static_cast<std::ptrdiff_t>(to));
  };
  struct Case {
    std::string label;
    std::uint64_t offset;
    std::uint64_t length;
    Bytes expected;
    std::uint64_t expected_offset;
  };
  const std::vector<Case> cases = {
      {"inside", 100, 50, slice(100, 150), 100},
      {"running past the end", 990, 50, slice(990, 1000), 990},
      {"starting past the end", std::uint64_t{1} << 62, 8, {}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto mapped = FileBuffer::open_range(path, c.offset, c.length);
    ASSERT_TRUE(mapped.has_value()) << mapped.error();
    EXPECT_TRUE(mapped->mapped());
    EXPECT_EQ(held(*mapped), c.expected);
    EXPECT_EQ(mapped->offset(), c.expected_offset);
    EXPECT_EQ(mapped->file_size(), 1000U);

    // Through a pipe the bytes before the part are read and dropped; the end is seen when the
    // part runs past it.
    const Pipe pipe(counting, true);
    const auto streamed = FileBuffer::open_range(pipe.read_end(), c.offset, c.length);
    ASSERT_TRUE(streamed.has_value()) << streamed.error();
    EXPECT_FALSE(streamed->mapped());
    EXPECT_EQ(held(*streamed), c.expected);
    EXPECT_EQ(streamed->offset(), c.expected_offset);
    const bool ends_inside = c.offset + c.length > counting.size();
    EXPECT_EQ(streamed->file_size(),
              ends_inside ? std::optional<std::uint64_t>(1000) : std::nullopt);
  }

  // A device without positions is taken to have sought: 2^62 bytes of /dev/zero are never read.
  const auto far = FileBuffer::open_range("/dev/zero", std::uint64_t{1} << 62, 16);
  ASSERT_TRUE(far.has_value()) << far.error();
  EXPECT_EQ(held(*far), Bytes(16, 0));
  // An endless pipe keeps only the part, however much it is read past.
  const Pipe endless(counting, false);
  const auto part = FileBuffer::open_range(endless.read_end(), 1 << 20, 16);
  ASSERT_TRUE(part.has_value()) << part.error();
  EXPECT_EQ(held(*part), Bytes(16, 0x5a));
}

// A mapping whose file another process cut short reads zeros past the cut once the pages there
// are replaced, which is what a caller's SIGBUS handler does before the read is retried.
TEST_F(FileBufferTest, CutPagesOfAMappingReadZerosOnceReplaced) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const fs::path path = folder_.write("pages.bin", Bytes(3 * page, 0x5a));
  const auto file = FileBuffer::open(path, Extent::whole);
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_TRUE(file->mapped());
  const auto bytes = file->bytes();
  fs::resize_file(path, page);

  EXPECT_FALSE(FileBuffer::zero_fill_cut_pages(bytes, bytes.data() + bytes.size()));
  EXPECT_FALSE(FileBuffer::zero_fill_cut_pages(bytes, bytes.data() - 1));
  // A fault anywhere in the second page replaces it and the third, and leaves the first alone.
  ASSERT_TRUE(FileBuffer::zero_fill_cut_pages(bytes, bytes.data() + page + 17));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(page)),
            Bytes(page, 0x5a));
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(page), bytes.end()),
            Bytes(2 * page, 0));
}

// The kibibytes of `mapping_start`'s mapping resident in this process, from /proc/self/smaps.
std::optional<std::size_t> resident_kib(const void* mapping_start) {
  std::ifstream smaps("/proc/self/smaps");
  const auto start = reinterpret_cast<std::uintptr_t>(mapping_start);
  std::string line;
  bool found = false;
  while (std::getline(smaps, line)) {
    const auto dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find(' ') > dash) {
      found = std::stoull(line.substr(0, dash), nullptr, 16) == start;
    } else if (found && line.starts_with("Rss:")) {
      return std::stoull(line.substr(4));
    }
  }
  return std::nullopt;
}

TEST_F(FileBufferTest, ReleasedPagesLeaveTheProcessAndAreReadAgain) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  Bytes content(32 * page);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 251);
  const fs::path path = folder_.write("pages.bin", content);
  const auto mapped = FileBuffer::open(path, Extent::whole);
  ASSERT_TRUE(mapped.has_value()) << mapped.error();
  ASSERT_TRUE(mapped->mapped());
  ASSERT_EQ(held(*mapped), content);
  const void* start = mapped->bytes().data();
  EXPECT_EQ(resident_kib(start), content.size() / 1024);

  mapped->release_pages();
  EXPECT_EQ(resident_kib(start), 0U);
  EXPECT_EQ(held(*mapped), content);

  // Bytes read into memory are ours, not the file's: they stay.
  const auto read = FileBuffer::open(path, Extent::whole, FileBuffer::Mapping::never);
  ASSERT_TRUE(read.has_value()) << read.error();
  read->release_pages();
  EXPECT_EQ(held(*read), content);
}

}  // namespace
}  // namespace quv_package
