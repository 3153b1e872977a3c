#include "sealed_output.hpp"

#include <future>
#include <optional>
#include <system_error>
#include <vector>

#include "atomic_file.hpp"
#include "package_file.hpp"

namespace quvpkg {
namespace {

using TrailerResult = std::expected<quv_package::Trailer, quv_package::PackageError>;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

CommandResult write_sealed(std::string_view package, std::string_view output,
                           const quv_package::PrivateKey* key) {
  // Opening validates, so only a package that readers accept gets a trailer.
  const auto file = load_view(package, Extent::whole);
  if (!file) return std::unexpected(file.error());
  const auto bytes = file->bytes.bytes();
  const auto make_trailer = [&]() -> TrailerResult {
    return key ? quv_package::sign(bytes, *key) : quv_package::seal(bytes);
  };
  // The chunks are hashed while this thread writes the message, which the trailer does not change;
  // the trailer follows once the hashing is done.
  std::future<TrailerResult> pending;
  try {
    pending = std::async(std::launch::async, make_trailer);
  } catch (const std::system_error&) {
    pending = std::async(std::launch::deferred, make_trailer);
  }
  const auto message = bytes.first(file->view.message_size());
  std::optional<TrailerResult> trailer;
  auto written = write_output(output.empty() ? package : output, [&](const TextSink& sink) {
    sink(as_text(message));
    trailer = pending.get();
    // Without its trailer the output is abandoned: the file keeps what it held.
    if (!*trailer) return false;
    std::vector<std::uint8_t> trailer_bytes;
    quv_package::append_trailer(**trailer, trailer_bytes);
    sink(as_text(trailer_bytes));
    return true;
  });
  if (!trailer) trailer = pending.get();
  if (!*trailer) return std::unexpected(file_error(package, trailer->error()));
  return status_after(std::move(written));
}

}  // namespace quvpkg
