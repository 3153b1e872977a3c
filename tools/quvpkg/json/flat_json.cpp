#include "flat_json.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace quvpkg {
namespace {

// Room for the usual value from the start, so that growing is rare.
constexpr std::size_t initial_bytes = 16 * 1024;

}  // namespace

FlatJsonWriter::FlatJsonWriter()
    : buffer_(std::make_unique_for_overwrite<char[]>(initial_bytes)),
      cursor_(buffer_.get()),
      end_(buffer_.get() + initial_bytes) {}

// Keeps what is written and makes room for `count` more, at least doubling.
void FlatJsonWriter::grow(std::size_t count) {
  const auto used = static_cast<std::size_t>(cursor_ - buffer_.get());
  const auto capacity = std::max(2 * static_cast<std::size_t>(end_ - buffer_.get()), used + count);
  auto larger = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(larger.get(), buffer_.get(), used);
  buffer_ = std::move(larger);
  cursor_ = buffer_.get() + used;
  end_ = buffer_.get() + capacity;
}

char* FlatJsonWriter::write_double(double number) {
  const auto bits = std::bit_cast<std::uint64_t>(number);
  for (const RecentDouble& recent : recent_) {
    if (recent.length != 0 && recent.bits == bits) {
      std::memcpy(cursor_, recent.text, recent.length);
      return cursor_ + recent.length;
    }
  }
  char* const end = write_json_double(cursor_, number);
  RecentDouble& kept = recent_[next_recent_];
  next_recent_ = 1 - next_recent_;
  kept.bits = bits;
  kept.length = static_cast<std::size_t>(end - cursor_);
  std::memcpy(kept.text, cursor_, kept.length);
  return end;
}

}  // namespace quvpkg
