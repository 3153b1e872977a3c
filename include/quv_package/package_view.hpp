// PackageView: a validated package read in place, for loaders that want one tile's image or one
// output without paying for a copy of every segment.
//
// Opening a view does everything `Application::read` does except copy segment data: it checks the
// framing, the header, every text for UTF-8, every enumerant and every validation rule, and it
// accepts and refuses exactly the inputs that `Application::read` accepts and refuses, with the
// same error. Its time and memory grow with the package's metadata, not with its segment data.
//
// Borrowing: the view keeps pointers into `source`, the bytes given to `open`. They must stay alive
// and unchanged for as long as the view (or any span it returned) is used; the view never frees or
// writes them. A source that is not 8-byte aligned is copied once while opening, because the
// message reader reads whole words; the view still points into `source` afterwards, not into that
// copy. Records, images and reports the view returns are owned by the caller.
//
// Memory: whatever the input, a view's records and its spans into the source take at most
// `record_bytes_bound` of the framed message (20 bytes per byte and 10 MiB, format.hpp), and so do
// the records `Application::read` returns, segment data included; a misaligned source adds one copy
// of the message while opening. A message that would need more is refused with kind Capnp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quv_package/error.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"

namespace quv_package {

class PackageView {
 public:
  // Opens the framed package message at the start of `source` (bytes after it are ignored). Fails
  // with the same kind and message as `Application::read` on the same bytes, in the same order:
  // Capnp (framing, pointers, more records than the message's size allows), Utf8, SchemaEnum,
  // Invalid ("incompatible package header", or the validator's message). Logs the events of
  // `Application::read`: "reading application package", and "application package read" with
  // `tiles` and `compiler` when it succeeds.
  [[nodiscard]] static std::expected<PackageView, PackageError> open(
      std::span<const std::uint8_t> source);

  // Every record of the package, each `Segment::data` left empty: its bytes are `segment_data`.
  [[nodiscard]] const Application& metadata() const noexcept { return metadata_; }

  // The data of segment `segment_index` of `metadata().tiles[tile_index]`, straight from the
  // source. Throws std::out_of_range for an index that names no segment.
  [[nodiscard]] std::span<const std::uint8_t> segment_data(std::size_t tile_index,
                                                           std::size_t segment_index) const;

  // Bytes of the framed message: segment table, padding and segments.
  [[nodiscard]] std::size_t message_size() const noexcept { return message_size_; }

  // The same queries as `Application`'s, with the same results and messages; segment data is
  // copied straight from the source.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> tile_image(
      std::uint32_t physical_tile) const;
  [[nodiscard]] std::expected<std::uint32_t, PackageError> tile_load_base(
      std::uint32_t physical_tile) const;
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, PackageError> output_bytes(
      std::string_view name, std::span<const std::uint8_t> output_buffer) const;
  [[nodiscard]] std::expected<std::uint64_t, PackageError> output_buffer_size() const;
  [[nodiscard]] std::expected<ProfileReport, PackageError> profile_report(
      std::span<const std::uint8_t> output, std::uint64_t clock_hz) const;

  // A full owning copy of the package, segment data included. The rvalue form moves the metadata
  // out instead of copying it.
  [[nodiscard]] Application application() const&;
  [[nodiscard]] Application application() &&;

 private:
  friend struct Application;  // `Application::read` opens a view inside its own guard

  [[nodiscard]] static std::expected<PackageView, PackageError> open_unguarded(
      std::span<const std::uint8_t> source);

  PackageView(Application metadata, std::vector<std::span<const std::uint8_t>> segment_data,
              std::vector<std::size_t> first_segment, std::size_t message_size)
      : metadata_(std::move(metadata)),
        segment_data_(std::move(segment_data)),
        first_segment_(std::move(first_segment)),
        message_size_(message_size) {}

  Application metadata_;
  // Every segment's data in tile order, then segment order; tile t's start at first_segment_[t].
  std::vector<std::span<const std::uint8_t>> segment_data_;
  std::vector<std::size_t> first_segment_;
  std::size_t message_size_ = 0;
};

}  // namespace quv_package
