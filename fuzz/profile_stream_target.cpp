// Fuzz target: profile report bytes from anywhere through `ProfileReportReader`, one tile record
// reused for every tile. Reading in order must come to what `ProfileReport::read` comes to, the
// same sentence for a refusal, and every tile read again out of order must equal it; no tile may
// take more memory than the readers' bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_invariants.hpp"
#include "quv_package/quv_package.hpp"

namespace {

using namespace quv_package;

std::string failure_string(const PackageError& error) {
  return error.debug_string() + " / " + error.message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto whole = ProfileReport::read(input, fuzz::fuzz_read_options);
  auto reader = ProfileReportReader::open(input, fuzz::fuzz_read_options);
  if (!reader) {
    fuzz::require(!whole && failure_string(whole.error()) == failure_string(reader.error()),
                  "the tile reader refuses a header the whole read takes otherwise");
    return 0;
  }
  TileProfile tile;
  for (std::size_t index = 0; index < reader->tile_count(); ++index) {
    const auto read = reader->read_tile(index, tile);
    if (!read) {
      fuzz::require(!whole && failure_string(whole.error()) == failure_string(read.error()),
                    "the tile reader refuses a tile the whole read takes otherwise");
      return 0;
    }
    // A whole read refused at a later tile has nothing to compare this one with.
    fuzz::require(
        !whole || (whole->tiles.size() == reader->tile_count() && tile == whole->tiles[index]),
        "the tile reader reads a tile the whole read reads otherwise");
    fuzz::require_memory_within_bound(tile, size);
  }
  fuzz::require(whole.has_value(), "the tile reader takes every tile the whole read refuses");
  // Backwards into the same record: every tile overwrites what the one after it left.
  for (std::size_t index = reader->tile_count(); index-- > 0;) {
    fuzz::require(reader->read_tile(index, tile).has_value() && tile == whole->tiles[index],
                  "a tile read again out of order differs");
  }
  return 0;
}
