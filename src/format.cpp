#include "quv_package/format.hpp"

#include <kj/common.h>

#include "framed_message.hpp"

namespace quv_package {

capnp::ReaderOptions capnp_reader_options() noexcept {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kj::maxValue;
  return options;
}

std::expected<std::size_t, PackageError> framed_message_size(std::span<const std::uint8_t> source) {
  const auto table = detail::parse_segment_table(source);
  if (!table) return std::unexpected(table.error());
  return table->message_bytes;
}

}  // namespace quv_package
