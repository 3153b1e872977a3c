#include "sealed_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "atomic_file.hpp"
#include "package_file.hpp"

namespace quvpkg {
namespace {

using TrailerResult = std::expected<quv_package::Trailer, quv_package::PackageError>;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A regular file open for reading, so that the kernel copies its message from the very file that
// was validated and hashed; nothing for standard input, a stream or a path that cannot be opened,
// which `load_view` then reads or words the failure of.
class RegularFile {
 public:
  explicit RegularFile(std::string_view path) {
    if (path == "-") return;
    // Without waiting for a writer, should the path be a FIFO.
    descriptor_ = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat status {};
    if (descriptor_ >= 0 && (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode))) {
      ::close(std::exchange(descriptor_, -1));
    }
  }
  ~RegularFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  [[nodiscard]] int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

}  // namespace

CommandResult write_sealed(std::string_view package, std::string_view output,
                           const quv_package::PrivateKey* key) {
  // Opening validates, so only a package that readers accept gets a trailer.
  const RegularFile source(package);
  const auto file = source.descriptor() >= 0 ? load_view(source.descriptor(), package)
                                             : load_view(package, Extent::whole);
  if (!file) return std::unexpected(file.error());
  const auto bytes = file->bytes.bytes();
  const auto make_trailer = [&]() -> TrailerResult {
    return key ? quv_package::sign(bytes, *key) : quv_package::seal(bytes);
  };
  // The chunks are hashed while the kernel copies the message, which the trailer does not change;
  // the trailer follows once the hashing is done. A trailer already there is not copied.
  std::future<TrailerResult> pending;
  try {
    pending = std::async(std::launch::async, make_trailer);
  } catch (const std::system_error&) {
    pending = std::async(std::launch::deferred, make_trailer);
  }
  const auto message = bytes.first(file->view.message_size());
  std::optional<TrailerResult> trailer;
  const auto write_trailer = [&](const TextSink& sink) {
    trailer = pending.get();
    // Without its trailer the output is abandoned: the file keeps what it held.
    if (!*trailer) return false;
    std::vector<std::uint8_t> trailer_bytes;
    quv_package::append_trailer(**trailer, trailer_bytes);
    sink(as_text(trailer_bytes));
    return true;
  };
  const auto destination = output.empty() ? package : output;
  auto written = source.descriptor() >= 0
                     ? write_output(destination, FileHead{source.descriptor(), as_text(message)},
                                    write_trailer)
                     : write_output(destination, [&](const TextSink& sink) {
                         sink(as_text(message));
                         return write_trailer(sink);
                       });
  if (!trailer) trailer = pending.get();
  if (!*trailer) return std::unexpected(file_error(package, trailer->error()));
  return status_after(std::move(written));
}

}  // namespace quvpkg
