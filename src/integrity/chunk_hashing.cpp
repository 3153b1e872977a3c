// Chunks are handed out one at a time from a shared counter, so a thread slowed by a loaded core
// takes fewer of them.
#include "integrity/chunk_hashing.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "integrity/trailer_layout.hpp"

namespace quv_package {
namespace detail {
namespace {

// Calls `work(index)` for every chunk index below `count`, on `threads` threads.
void for_each_chunk(std::size_t count, unsigned threads,
                    const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t index = next++; index < count; index = next++) work(index);
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(drain);
  drain();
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

void hash_chunks(std::span<const std::uint8_t> message, std::uint32_t chunk_size,
                 std::span<Digest> digests, unsigned threads) {
  for_each_chunk(digests.size(), threads, [&](std::size_t index) {
    digests[index] = sha256(chunk_bytes(message, chunk_size, index));
  });
}

std::optional<std::size_t> first_mismatched_chunk(std::span<const std::uint8_t> message,
                                                  std::uint32_t chunk_size,
                                                  std::span<const std::uint8_t> digests,
                                                  unsigned threads) {
  const std::size_t count = digests.size() / 32;
  std::atomic<std::size_t> lowest{count};
  for_each_chunk(count, threads, [&](std::size_t index) {
    if (index > lowest.load(std::memory_order_relaxed)) return;  // a lower one failed already
    const Digest digest = sha256(chunk_bytes(message, chunk_size, index));
    if (std::memcmp(digest.data(), digests.data() + 32 * index, 32) == 0) return;
    std::size_t seen = lowest.load();
    while (index < seen && !lowest.compare_exchange_weak(seen, index)) {
    }
  });
  if (lowest.load() == count) return std::nullopt;
  return lowest.load();
}

}  // namespace detail
}  // namespace quv_package
