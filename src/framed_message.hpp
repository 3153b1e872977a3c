// Writing the standard stream framing of both formats: the framed message is appended to a byte
// vector that grows once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include "capnp_error.hpp"
#include "format_limits.hpp"
#include "quv_package/error.hpp"
#include "text_check.hpp"

namespace quv_package::detail {

// Appends `message` in the standard stream framing to `sink`, growing it once. Throws
// std::bad_alloc when the sink cannot grow (call it inside guard_capnp); `sink` is then unchanged.
void append_framed_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& sink);

// Builds one message with root `Root` from `record` (filled by `fill`, which takes the root
// builder) and appends it framed to `sink`. The build itself finds what the format cannot hold: the
// platform refuses a list, text or data that is too long, and the open TextCheck notes a text that
// is not UTF-8. Only then is `record` walked field by field to name the field, so an acceptable
// record is walked once. Fails with Capnp when the platform fails otherwise; on any failure `sink`
// is unchanged.
template <class Root, class Record, class Fill>
[[nodiscard]] std::expected<void, PackageError> write_framed_message(
    std::vector<std::uint8_t>& sink, const Record& record, Fill&& fill) {
  bool texts_valid = true;
  auto written = guard_capnp([&]() -> std::expected<void, PackageError> {
    capnp::MallocMessageBuilder message;
    {
      const TextCheck texts;
      std::forward<Fill>(fill)(message.initRoot<Root>());
      texts_valid = texts.all_valid();
    }
    if (texts_valid) append_framed_message(message, sink);
    return {};
  });
  if (written && texts_valid) return written;
  if (auto checked = FormatLimits().check(record); !checked) return checked;
  if (!written) return written;
  // The field walk covers every text the writers set, so this is not expected; it keeps a refused
  // text from ever reading as success.
  return std::unexpected(PackageError::invalid("a text is not valid utf-8"));
}

}  // namespace quv_package::detail
