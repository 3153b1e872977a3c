#include "sealed_output.hpp"

#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "atomic_file.hpp"
#include "package_file.hpp"
#include "regular_file.hpp"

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
  const RegularFile source(package);
  const auto file = source.descriptor() >= 0 ? load_view(source.descriptor(), package)
                                             : load_view(package, Extent::whole);
  if (!file) return std::unexpected(file.error());
  const auto bytes = file->bytes.bytes();
  // Hashed from positioned reads of the file, which cost half the CPU of its mapping.
  const quv_package::SealOptions hashing{.source_file = source.descriptor()};
  const auto make_trailer = [&]() -> TrailerResult {
    return key ? quv_package::sign(bytes, *key, hashing) : quv_package::seal(bytes, hashing);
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
