#include "framed_message.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "capnp_error.hpp"
#include "checked_math.hpp"
#include "stream_framing.hpp"

namespace quv_package::detail {
namespace {

void append_u32_le(std::vector<std::uint8_t>& sink, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    sink.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

void append_framed_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& sink) {
  const auto segments = message.getSegmentsForOutput();
  std::optional<std::size_t> framed_bytes = table_bytes_for(segments.size());
  for (const auto& segment : segments) {
    if (framed_bytes) framed_bytes = checked_add(*framed_bytes, segment.asBytes().size());
  }
  const auto new_size = framed_bytes ? checked_add(sink.size(), *framed_bytes) : std::nullopt;
  if (!new_size || *new_size > sink.max_size()) throw std::bad_alloc();
  // At most one reallocation, and geometric growth for callers that append many messages.
  if (*new_size > sink.capacity()) {
    sink.reserve(std::clamp(2 * sink.capacity(), *new_size, sink.max_size()));
  }

  // Segment counts and sizes fit their 32-bit words: the builder never makes more segments or
  // larger ones than the format can describe.
  append_u32_le(sink, static_cast<std::uint32_t>(segments.size() - 1));
  for (const auto& segment : segments) {
    append_u32_le(sink, static_cast<std::uint32_t>(segment.size()));
  }
  if (segments.size() % 2 == 0) append_u32_le(sink, 0);
  for (const auto& segment : segments) {
    const auto bytes = segment.asBytes();
    sink.insert(sink.end(), bytes.begin(), bytes.end());
  }
}

}  // namespace quv_package::detail
