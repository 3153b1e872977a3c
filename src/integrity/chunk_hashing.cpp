// Chunks are handed out one at a time from a shared counter, so a thread slowed by a loaded core
// takes fewer of them. From a file, each thread reads its chunks into one buffer it reuses: the
// hashing loop then runs over a few hot pages instead of a mapping that the kernel may cache in
// small pages, where it stalls on address translation (about twice the CPU).
#include "integrity/chunk_hashing.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "integrity/trailer_layout.hpp"

namespace quv_package {
namespace detail {
namespace {

PackageError system_error(int error) {
  return PackageError::io(std::error_code(error, std::generic_category()));
}

// One thread's view of the chunks: their bytes, read into its buffer when they come from a file.
class ChunkReader {
 public:
  ChunkReader(const ChunkSource& source, std::uint32_t chunk_size)
      : source_(source), chunk_size_(chunk_size) {}

  [[nodiscard]] std::expected<std::span<const std::uint8_t>, PackageError> read(std::size_t index) {
    const auto in_message = chunk_bytes(source_.message, chunk_size_, index);
    const auto offset = index * std::uint64_t{chunk_size_};
    std::span<const std::uint8_t> bytes = in_message;
    if (source_.file >= 0) {
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(chunk_size_);
      bytes = {buffer_.get(), in_message.size()};
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t count = ::pread(source_.file, buffer_.get() + done, bytes.size() - done,
                                      static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(system_error(errno));
        if (count == 0) {
          return std::unexpected(PackageError::invalid("the file was truncated while being read"));
        }
        done += static_cast<std::size_t>(count);
      }
    }
    return bytes;
  }

 private:
  const ChunkSource& source_;
  std::uint32_t chunk_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

using ChunkWork = std::function<std::expected<void, PackageError>(std::size_t, ChunkReader&)>;

// Calls `work(index, reader)` for every chunk index below `count`, on `threads` threads, each with
// its own reader. The first failure stops the handing out and is returned.
std::expected<void, PackageError> for_each_chunk(const ChunkSource& source,
                                                 std::uint32_t chunk_size, std::size_t count,
                                                 unsigned threads, const ChunkWork& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::optional<PackageError> failure;
  const auto drain = [&] {
    ChunkReader reader(source, chunk_size);
    for (std::size_t index = next++; index < count; index = next++) {
      if (auto done = work(index, reader); !done) {
        const std::scoped_lock lock(failure_lock);
        if (!failure) failure = std::move(done).error();
        next = count;
        return;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(drain);
    drain();
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace

unsigned hashing_threads(unsigned requested, std::size_t chunk_count) noexcept {
  const unsigned wanted =
      requested != 0 ? requested : std::max(1U, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<std::size_t>(chunk_count, 1, wanted));
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest digest{};
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

std::expected<void, PackageError> hash_chunks(const ChunkSource& source, std::uint32_t chunk_size,
                                              std::span<Digest> digests, unsigned threads) {
  return for_each_chunk(
      source, chunk_size, digests.size(), threads,
      [&](std::size_t index, ChunkReader& reader) -> std::expected<void, PackageError> {
        const auto bytes = reader.read(index);
        if (!bytes) return std::unexpected(bytes.error());
        digests[index] = sha256(*bytes);
        return {};
      });
}

std::expected<std::optional<std::size_t>, PackageError> first_mismatched_chunk(
    const ChunkSource& source, std::uint32_t chunk_size, std::span<const std::uint8_t> digests,
    unsigned threads) {
  const std::size_t count = digests.size() / 32;
  std::atomic<std::size_t> lowest{count};
  const auto checked = for_each_chunk(
      source, chunk_size, count, threads,
      [&](std::size_t index, ChunkReader& reader) -> std::expected<void, PackageError> {
        if (index > lowest.load(std::memory_order_relaxed)) return {};  // a lower one failed
        const auto bytes = reader.read(index);
        if (!bytes) return std::unexpected(bytes.error());
        if (std::memcmp(sha256(*bytes).data(), digests.data() + 32 * index, 32) == 0) return {};
        std::size_t seen = lowest.load();
        while (index < seen && !lowest.compare_exchange_weak(seen, index)) {
        }
        return {};
      });
  if (!checked) return std::unexpected(checked.error());
  if (lowest.load() == count) return std::nullopt;
  return lowest.load();
}

}  // namespace detail
}  // namespace quv_package
