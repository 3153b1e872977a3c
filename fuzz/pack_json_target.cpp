// Fuzz target: JSON text from anywhere through the tool's `pack` path (parse, convert to records,
// write the package). A package that the writer accepts must read back equal, and dumping it in
// either lossless data encoding and packing the dump again must give the same records. The dump
// written member by member must be the whole document's text, and the size breakdown of the
// package must count every byte of its message once. The quick pass of `pack` may take a
// text only where the strict reader gives the same records, and the streamed strict reader takes
// exactly the texts the document reader takes, with the same records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dump_stream_reader.hpp"
#include "dump_text_reader.hpp"
#include "fuzz_invariants.hpp"
#include "json_text.hpp"
#include "package_json.hpp"
#include "quv_package/quv_package.hpp"
#include "quvpkg_json_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quv_package;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto quick = quvpkg::detail::application_from_dump_layout({data, size}, size);
  const auto streamed = quvpkg::read_dump_text(text);
  auto document = quvpkg::parse_json_text(text);
  if (!document) {
    if (quick) fuzz::fail("the quick pass takes a text the strict reader refuses");
    if (streamed) fuzz::fail("the streamed reader takes a text the document reader refuses");
    return 0;
  }
  const auto application = quvpkg::application_from_json(std::move(*document));
  if (quick && !(application && *quick == *application)) {
    fuzz::fail("the quick pass reads other records than the strict reader");
  }
  if (streamed.has_value() != application.has_value() ||
      (streamed && !(*streamed == *application))) {
    fuzz::fail("the streamed reader and the document reader disagree on a text");
  }
  if (!application) return 0;
  std::vector<std::uint8_t> package;
  if (!application->write(package)) return 0;
  fuzz::require_round_trip(*application);

  // Our writer shares nothing and leaves nothing unread.
  const auto sizes = measure_package(package);
  if (!sizes) fuzz::fail("no size breakdown of a written package", sizes.error().message());
  std::uint64_t counted = 0;
  for (const auto& part : sizes->parts) counted += part.bytes;
  if (counted != sizes->message_bytes || sizes->not_read_bytes != 0 ||
      sizes->read_twice_bytes != 0) {
    fuzz::fail("the parts of a written package are not its whole message, each byte once");
  }

  for (const auto encoding : {quvpkg::DataEncoding::hex, quvpkg::DataEncoding::base64}) {
    const auto dumped = quvpkg::render_json_text(quvpkg::dump_document(*application, encoding));
    if (quvpkg::dump_text(*application, encoding) != dumped) {
      fuzz::fail("the streamed dump differs from the document", dumped);
    }
    auto reparsed = quvpkg::parse_json_text(dumped);
    if (!reparsed) fuzz::fail("a dump is not valid JSON", reparsed.error());
    const auto repacked = quvpkg::application_from_json(std::move(*reparsed));
    if (!repacked) fuzz::fail("a dump cannot be packed", repacked.error().text());
    if (!(*repacked == *application)) {
      fuzz::fail("packing a dump changes the package",
                 debug_string(*application) + "\nversus\n" + debug_string(*repacked));
    }
    const std::span<const std::uint8_t> dumped_bytes(
        reinterpret_cast<const std::uint8_t*>(dumped.data()), dumped.size());
    const auto quick_repacked = quvpkg::detail::application_from_dump_layout(dumped_bytes, 0);
    if (quick_repacked && !(*quick_repacked == *application)) {
      fuzz::fail("the quick pass reads a dump as other records");
    }
  }
  return 0;
}
