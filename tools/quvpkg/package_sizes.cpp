#include "package_sizes.hpp"

#include <algorithm>
#include <cstring>

#include <capnp/serialize.h>

#include "capnp_error.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"

namespace quvpkg {
namespace {

template <class Reader>
std::uint64_t encoded_bytes(const Reader& reader) {
  return reader.totalSize().wordCount * sizeof(capnp::word);
}

}  // namespace

std::expected<EncodedSizes, quv_package::PackageError> measure_package(
    std::span<const std::uint8_t> package) {
  const auto message_bytes = quv_package::framed_message_size(package);
  if (!message_bytes) return std::unexpected(message_bytes.error());
  return quv_package::detail::guard_capnp(
      [&]() -> std::expected<EncodedSizes, quv_package::PackageError> {
        // The message reader wants whole, aligned words; a framed message is a whole number of
        // words.
        auto words = kj::heapArray<capnp::word>(*message_bytes / sizeof(capnp::word));
        std::memcpy(words.begin(), package.data(), words.size() * sizeof(capnp::word));
        capnp::FlatArrayMessageReader message(words, quv_package::capnp_reader_options());
        const auto root = message.getRoot<quv_package::application_capnp::Application>();

        EncodedSizes sizes{.message_bytes = *message_bytes, .parts = {}};
        sizes.parts = {
            {"tiles", encoded_bytes(root.getTiles())},
            {"bindings", encoded_bytes(root.getInputs()) + encoded_bytes(root.getOutputs()) +
                             encoded_bytes(root.getWeights())},
            {"host exchange", encoded_bytes(root.getHostExchange())},
            {"entry points", encoded_bytes(root.getEntryPoints())},
            {"register writes", encoded_bytes(root.getDeviceConfigWrites())},
            {"profile plans", encoded_bytes(root.getProfileTiles())},
            {"debug info",
             encoded_bytes(root.getDebugSymbols()) + encoded_bytes(root.getDebugRegions())},
        };
        std::uint64_t counted = 0;
        for (const auto& part : sizes.parts) counted += part.bytes;
        // What is left: the segment table, the root struct and the header texts.
        sizes.parts.push_back(
            {"header and framing", sizes.message_bytes - std::min(counted, sizes.message_bytes)});
        return sizes;
      });
}

}  // namespace quvpkg
