// The text of a dump (package_json.hpp's layout) turned back into records, at the speed of the
// text.
//
// A dump laid out exactly as `quvpkg dump` writes it (members in field order, texts without
// \u escapes, at most one structural character per 8 bytes) is read in one pass by simdjson's
// on-demand parser, segment data decoded from the text straight into the records, with no document
// in between. Any other text, well-formed or not, goes to the strict reader
// (dump_stream_reader.hpp), which gives the same records or refuses with its located message: the
// quick pass accepts only what the strict one accepts, with the same result, and never words a
// refusal of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_mapping.hpp"
#include "quv_package/records.hpp"

namespace quvpkg {

// `text` is readable up to `readable` bytes from its start (a mapped file up to the end of its
// last page); with 64 bytes to spare the quick pass reads it in place, else from a copy. Fails
// with the strict reader's message: "parse error at line 1, column 5: ...", "tiles[0].address:
// expected an unsigned 32-bit number". Does not validate the package.
[[nodiscard]] std::expected<quv_package::Application, std::string> application_from_dump_text(
    std::span<const std::uint8_t> text, std::size_t readable);

struct DumpLayout;

// Segment data left in the text of a dump, decoded straight into the package as
// `Application::write` places each segment. It points into the text, which must outlive it.
class DumpSegmentSource final : public quv_package::SegmentSource {
 public:
  [[nodiscard]] std::size_t size(std::size_t tile, std::size_t segment) const override;
  // Fails with Invalid "tiles[{t}].segments[{s}].data is not hex" (or "not base64") where the
  // text does not decode; the strict reader words the same fault with its place in the text.
  [[nodiscard]] std::expected<void, quv_package::PackageError> fill(
      std::size_t tile, std::size_t segment, std::span<std::uint8_t> data) override;

 private:
  friend class DumpLayoutReader;
  friend std::optional<DumpLayout> dump_layout(std::span<const std::uint8_t> text,
                                               std::size_t readable);

  [[nodiscard]] std::size_t position(std::size_t tile, std::size_t segment) const {
    return tile_starts_[tile] + segment;
  }

  DataEncoding encoding_ = DataEncoding::hex;
  std::vector<std::string_view> texts_;  // every segment's data text, in tile and segment order
  std::vector<std::size_t> sizes_;       // and the length it decodes to
  std::vector<std::size_t> tile_starts_;
  std::string padded_copy_;  // the dump, when it could not be read in place
};

// A dump read by the quick pass with its segment data left in the text: the records, each
// `Segment::data` empty, and the source of that data. Nothing when the quick pass does not take
// the text (see above); a text that it takes may still hold data that does not decode, which the
// source's `fill` reports.
struct DumpLayout {
  quv_package::Application records;
  DumpSegmentSource data;
};
[[nodiscard]] std::optional<DumpLayout> dump_layout(std::span<const std::uint8_t> text,
                                                    std::size_t readable);

namespace detail {

// The quick pass alone: the records, or nothing when the text is not laid out exactly as dump
// writes it or anything in it would be refused.
[[nodiscard]] std::optional<quv_package::Application> application_from_dump_layout(
    std::span<const std::uint8_t> text, std::size_t readable);

}  // namespace detail
}  // namespace quvpkg
