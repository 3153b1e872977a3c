// Reading a profile report one tile at a time, so that what an analysis holds is one tile's
// records, not the report's.
//
// - Opening parses the framing and checks the header (schema version, the tile list) once; no
//   tile is read until asked.
// - A tile is read into a `TileProfile` the caller keeps: its samples, texts and lists keep their
//   capacity from one tile to the next, so a steady loop allocates almost nothing.
// - Reading from tile 0 onwards accepts and refuses exactly as `ProfileReport::read`, with the
//   same sentence and field path ("tiles[2].samples[3].step.kernel: ..."), and charges the tiles
//   read to the same memory budget (`record_bytes_bound`, format.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "quv_package/error.hpp"
#include "quv_package/file_buffer.hpp"
#include "quv_package/format.hpp"
#include "quv_package/profile_records.hpp"

namespace quv_package {

// What a tile's read keeps. Either way it checks and charges every field as
// `ProfileReport::read` does, so both accept and refuse the same reports with the same sentence;
// `without_step_lists` leaves each step's `metadata` and `exchange_activities` empty instead of
// copying them, for analyses that look only at the steps' names, numbers and cycles.
enum class TileFields : std::uint8_t { all, without_step_lists };

class ProfileReportReader {
 public:
  // The framed report message at the start of `source`, which must outlive the reader; bytes
  // after it are ignored. Fails as `ProfileReport::read` fails before its first tile: Capnp for
  // the framing, the root or the tile list ("tiles: ..."), Invalid "unsupported profile schema
  // version N".
  [[nodiscard]] static std::expected<ProfileReportReader, PackageError> open(
      std::span<const std::uint8_t> source, const ReadOptions& options = {});
  // The same over the bytes of `file`, which the reader keeps.
  [[nodiscard]] static std::expected<ProfileReportReader, PackageError> open(
      FileBuffer file, const ReadOptions& options = {});

  ProfileReportReader(ProfileReportReader&&) noexcept;
  ProfileReportReader& operator=(ProfileReportReader&&) noexcept;
  ~ProfileReportReader();

  // The device's clock in hertz, as the report holds it.
  [[nodiscard]] std::uint64_t clock_hz() const noexcept;
  // How many tiles the report holds.
  [[nodiscard]] std::size_t tile_count() const noexcept;
  // The index of the tile `read_next` reads.
  [[nodiscard]] std::size_t next_tile() const noexcept;

  // Reads tile `index` into `tile`, overwriting what it held, and makes the next tile the one after
  // it. Fails with ProfileReport::read's failure for that tile, whose path names it
  // ("tiles[7]..."), or with the budget's refusal when the tiles read so far, in order from the
  // first, need more than it allows. A read that starts at another tile charges from there. Fails
  // with Invalid "tile index N is out of range for M tiles" past the last tile. After a failure
  // `tile` holds no sensible record. Linear in the tile's records.
  [[nodiscard]] std::expected<void, PackageError> read_tile(std::size_t index, TileProfile& tile,
                                                            TileFields fields = TileFields::all);
  // Reads the next tile; false once every tile was read.
  [[nodiscard]] std::expected<bool, PackageError> read_next(TileProfile& tile,
                                                            TileFields fields = TileFields::all);

  // Gives back to the system the memory that the touched pages of a mapped file the reader owns
  // (opened from a `FileBuffer`) hold in this process, for a caller that goes on to another
  // report; later reads map them in from the file again, at the cost of a page fault each.
  // Nothing for bytes the reader does not own.
  void release_pages() const noexcept;

  // Calls `visit(const TileProfile&)` for every tile from the first, in order, with one record
  // reused throughout; stops at the first failure and returns it.
  template <class Visit>
  [[nodiscard]] std::expected<void, PackageError> for_each_tile(
      Visit&& visit, TileFields fields = TileFields::all) {
    TileProfile tile;
    for (std::size_t index = 0; index < tile_count(); ++index) {
      if (auto read = read_tile(index, tile, fields); !read) return read;
      visit(std::as_const(tile));
    }
    return {};
  }

 private:
  struct State;
  explicit ProfileReportReader(std::unique_ptr<State> state) noexcept;
  // Both `open`s: `source` lies in `file` when there is one.
  [[nodiscard]] static std::expected<ProfileReportReader, PackageError> open_source(
      std::span<const std::uint8_t> source, std::optional<FileBuffer> file,
      const ReadOptions& options);

  std::unique_ptr<State> state_;
};

}  // namespace quv_package
