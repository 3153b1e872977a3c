#include "flat_json.hpp"

#include <algorithm>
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

}  // namespace quvpkg
