#include "sealed_output.hpp"

#include <vector>

#include "atomic_file.hpp"
#include "package_file.hpp"

namespace quvpkg {

CommandResult write_sealed(std::string_view package, std::string_view output,
                           const quv_package::PrivateKey* key) {
  // Opening validates, so only a package that readers accept gets a trailer.
  const auto file = load_view(package, Extent::whole);
  if (!file) return std::unexpected(file.error());
  const auto bytes = file->bytes.bytes();
  auto trailer = key ? quv_package::sign(bytes, *key) : quv_package::seal(bytes);
  if (!trailer) return std::unexpected(file_error(package, trailer.error()));
  std::vector<std::uint8_t> trailer_bytes;
  quv_package::append_trailer(*trailer, trailer_bytes);
  const auto message = bytes.first(trailer->message_size);
  return status_after(write_output(output.empty() ? package : output, [&](const TextSink& sink) {
    sink({reinterpret_cast<const char*>(message.data()), message.size()});
    sink({reinterpret_cast<const char*>(trailer_bytes.data()), trailer_bytes.size()});
  }));
}

}  // namespace quvpkg
