// The package view: it accepts and refuses exactly what Application::read does, leaves segment
// data in the source without touching it, finds tiles by number however they are numbered,
// answers the loader's queries as the records do, and can own the file it was opened from.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "legacy_package.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"
#include "temporary_folder.hpp"

namespace quv_package {
namespace {

using testing_support::written;

namespace app = application_capnp;
using Bytes = std::vector<std::uint8_t>;
using Source = std::span<const std::uint8_t>;
using testing_support::edited_package;
using testing_support::full_package;
using testing_support::sample;

// `bytes` one byte into a buffer, so that they start at an odd address.
struct Misaligned {
  // The buffer has one spare byte at the front, and the copy starts after it.
  explicit Misaligned(const Bytes& bytes) : buffer(bytes.size() + 1) {
    std::ranges::copy(bytes, buffer.begin() + 1);
  }
  // Skipping byte 0 of an allocation that is aligned by operator new gives data starting at an odd
  // address.
  [[nodiscard]] Source source() const { return Source(buffer).subspan(1); }
  Bytes buffer;
};

// On every input the view and the reader must agree: both succeed with equal records, or both fail
// with the same error.
void expect_same_outcome(Source source) {
  const auto read = Application::read(source);
  auto view = PackageView::open(source);
  // Prints the error of whichever side failed alone.
  ASSERT_EQ(view.has_value(), read.has_value())
      << (read ? view.error().debug_string() : read.error().debug_string());
  if (!read) {
    EXPECT_EQ(view.error().debug_string(), read.error().debug_string());
    return;
  }
  EXPECT_EQ(view->to_application(), *read);
}

// Opened with its size breakdown from one parse, a package gives the view and the sizes each
// alone gives.
void expect_same_measured_outcome(Source source) {
  // open_measured must match a separate open and a separate measure_package, including when either
  // one fails.
  const auto view = PackageView::open(source);
  const auto measured = open_measured(source);
  ASSERT_EQ(measured.has_value(), view.has_value());
  if (!view) {
    EXPECT_EQ(measured.error().debug_string(), view.error().debug_string());
    return;
  }
  EXPECT_EQ(measured->view.to_application(), view->to_application());
  EXPECT_EQ(measured->view.message_size(), view->message_size());
  const auto sizes = measure_package(source);
  // The sizes can fail on their own, so their presence and their error are compared too.
  ASSERT_EQ(measured->sizes.has_value(), sizes.has_value());
  if (sizes) {
    EXPECT_EQ(*measured->sizes, *sizes);
  } else {
    EXPECT_EQ(measured->sizes.error().debug_string(), sizes.error().debug_string());
  }
}

// Covers valid packages, a legacy one, empty and cut input, and edits that break the header, text,
// an enum or segment sizes, each aligned and misaligned.
TEST(PackageView, AcceptsAndRefusesExactlyWhatTheReaderDoes) {
  // Each edit changes one field of the full package through its builder and re-serialises it.
  const auto edited = [](std::function<void(app::Application::Builder)> edit) {
    return edited_package(full_package(), edit);
  };
  const Bytes full = written(full_package());
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"sample", written(sample())},
      {"full package", full},
      {"legacy package",
       {testing_support::legacy_package.begin(), testing_support::legacy_package.end()}},
      {"empty input", {}},
      {"cut inside a segment", Bytes(full.begin(), full.begin() + 200)},
      {"foreign header", edited([](app::Application::Builder root) { root.setSchemaVersion(4); })},
      {"binding name not UTF-8", edited([](app::Application::Builder root) {
         // Two bytes that are not valid UTF-8, given with an explicit length.
         root.getInputs()[0].setName(capnp::Text::Reader("\xff\xfe", 2));
       })},
      {"undefined step kind", edited([](app::Application::Builder root) {
         root.getProfileTiles()[0].getSteps()[0].setKind(static_cast<profile_capnp::StepKind>(9));
       })},
      {"segment data longer than its memory", edited([](app::Application::Builder root) {
         auto segment = root.getTiles()[0].getSegments()[0];
         // A memory size one byte smaller than the data.
         segment.setMemorySize(static_cast<std::uint32_t>(segment.getData().size() - 1));
       })},
      {"no tiles", edited([](app::Application::Builder root) { root.initTiles(0); })},
  };
  // Every case runs through both the view and the measured open, from aligned and misaligned
  // starts.
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    expect_same_outcome(bytes);
    expect_same_outcome(Misaligned(bytes).source());
    expect_same_measured_outcome(bytes);
    expect_same_measured_outcome(Misaligned(bytes).source());
  }
}

// Each tile of `tiles` holds the fields of its record in `records`, and data equal to the record's,
// which lies within `source` unless that is empty.
void expect_same_tiles(std::span<const TileView> tiles, const std::vector<TileImage>& records,
                       Source source) {
  // Compares field by field, because a view holds spans where a record holds vectors.
  ASSERT_EQ(tiles.size(), records.size());
  for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
    const TileImage& record = records[tile];
    EXPECT_EQ(tiles[tile].physical_tile, record.physical_tile);
    EXPECT_EQ(tiles[tile].entry_point, record.entry_point);
    EXPECT_EQ(tiles[tile].command_address, record.command_address);
    EXPECT_EQ(tiles[tile].diagnostic_address, record.diagnostic_address);
    ASSERT_EQ(tiles[tile].segments.size(), record.segments.size());
    for (std::size_t segment = 0; segment < record.segments.size(); ++segment) {
      SCOPED_TRACE("tile " + std::to_string(tile) + " segment " + std::to_string(segment));
      const SegmentView& held = tiles[tile].segments[segment];
      EXPECT_EQ(held.address, record.segments[segment].address);
      EXPECT_EQ(held.memory_size, record.segments[segment].memory_size);
      EXPECT_EQ(held.flags, record.segments[segment].flags);
      EXPECT_TRUE(std::ranges::equal(held.data, record.segments[segment].data));
      // The pointer of an empty span may lie anywhere, so the bounds check runs only for non-empty
      // data in a non-empty source.
      if (!source.empty() && !held.data.empty()) {
        // Data inside the source's range shows that the view points into it and made no copy.
        EXPECT_GE(held.data.data(), source.data());
        EXPECT_LE(held.data.data() + held.data.size(), source.data() + source.size());
      }
    }
  }
}

TEST(PackageView, LeavesSegmentDataInTheSource) {
  const Application full = full_package();
  const Bytes bytes = written(full);
  const Misaligned misaligned(bytes);
  // Both an aligned and an odd-addressed source must give views into that same source.
  for (const Source source : {Source(bytes), misaligned.source()}) {
    const auto view = PackageView::open(source);
    ASSERT_TRUE(view.has_value()) << view.error();
    // These bytes have no trailer, so the message is all of them.
    EXPECT_EQ(view->message_size(), bytes.size());
    expect_same_tiles(view->tiles(), full.tiles, source);
    // Every other field is the package's own record.
    Application without_tiles = full;
    without_tiles.tiles.clear();
    Application from_view = view->to_application();
    from_view.tiles.clear();
    EXPECT_EQ(from_view, without_tiles);
    EXPECT_EQ(view->outputs(), full.outputs);
    EXPECT_EQ(view->host_exchange(), full.host_exchange);
    EXPECT_EQ(view->compiler_version(), full.compiler_version);
    // records_but_tiles must be the same record as the full one without its tiles.
    EXPECT_EQ(view->records_but_tiles(), without_tiles);
  }
}

// Records give their tiles in the view's shape, each segment's data the record's own bytes: moved,
// the spans still hold.
TEST(TileViews, GiveRecordsTilesInTheViewsShape) {
  // The empty Application checks that no tiles give no views.
  for (const Application& application : {sample(), full_package(), Application{}}) {
    TileViews moved(application.tiles);
    // The spans point into the application's segment vectors, not into the TileViews object, so
    // they stay valid after the move.
    const TileViews views = std::move(moved);
    // An empty source skips the range check, since the data lies in the records.
    expect_same_tiles(views.tiles(), application.tiles, {});
    for (std::size_t tile = 0; tile < application.tiles.size(); ++tile) {
      const auto& segments = application.tiles[tile].segments;
      for (std::size_t segment = 0; segment < segments.size(); ++segment) {
        // Equal pointers show the views borrow the records' bytes rather than copying them.
        EXPECT_EQ(views.tiles()[tile].segments[segment].data.data(), segments[segment].data.data());
        EXPECT_EQ(views.tiles()[tile].segments[segment].data.size(), segments[segment].data.size());
      }
    }
  }
}

// Segment data pages made unreadable: opening must not fault, and a query for a tile whose data
// lies elsewhere neither.
TEST(PackageView, OpeningTouchesOnlyWhatItValidates) {
  // Page size is needed to find the whole pages lying inside the segment data.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  Application application = sample();
  // 0x80000 bytes of data leave many whole pages inside the segment to protect.
  application.tiles[0].segments[0] = {
      .address = 0x4c000, .memory_size = 0x80000, .data = Bytes(0x80000, 0x5a), .flags = 0};
  // Tile 1's data is small and lies outside those pages, so it can be read while they are
  // unreadable.
  application.tiles.push_back(
      {.physical_tile = 1, .segments = {{.address = 0x4c000, .memory_size = 4, .data = {1, 2}}}});
  const Bytes bytes = written(application);
  // An anonymous mapping starts on a page boundary, which lets mprotect cover exact pages of the
  // copy.
  void* mapping =
      ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* start = static_cast<std::uint8_t*>(mapping);
  std::ranges::copy(bytes, start);
  const auto placed = PackageView::open(Source(start, bytes.size()));
  ASSERT_TRUE(placed.has_value()) << placed.error();
  const auto data = placed->tiles()[0].segments[0].data;
  // The whole pages inside the data.
  const auto first = (static_cast<std::size_t>(data.data() - start) + page - 1) / page * page;
  // Rounds the data's end down: 300 + 0x80000 = 524588 gives last = 524288, leaving 127 whole
  // pages to protect.
  const auto last = static_cast<std::size_t>(data.data() + data.size() - start) / page * page;
  ASSERT_GT(last, first);
  // PROT_NONE makes any read of those pages fault, so a check that hashed or copied them would
  // crash the test.
  ASSERT_EQ(::mprotect(start + first, last - first, PROT_NONE), 0);

  // A second open on the same bytes must validate without reading the protected pages.
  const auto view = PackageView::open(Source(start, bytes.size()));
  ASSERT_TRUE(view.has_value()) << view.error();
  // The segment size comes from the record, not from reading its data.
  EXPECT_EQ(view->tiles()[0].segments[0].data.size(), 0x80000U);
  // Tile 1's image is built without touching tile 0's protected pages.
  EXPECT_EQ(view->tile_image(1).value(), application.tile_image(1).value());
  ::munmap(mapping, bytes.size());
}

TEST(PackageView, FindsEveryTileByItsNumberHoweverTheyAreNumbered) {
  // Builds tiles numbered in the given order, each from tile 0's record, with a first data byte of
  // the number's low 8 bits, so tiles can be told apart.
  const auto numbered = [](std::vector<std::uint32_t> numbers) {
    Application application = sample();
    const TileImage model = application.tiles[0];
    application.tiles.clear();
    for (const std::uint32_t number : numbers) {
      application.tiles.push_back(model);
      application.tiles.back().physical_tile = number;
      application.tiles.back().segments[0].data = {static_cast<std::uint8_t>(number)};
    }
    application.profile_tiles.clear();
    return application;
  };
  // Dense numbers out of order, and sparse ones up to the largest 32-bit value.
  const std::vector<std::pair<std::string, Application>> cases = {
      {"dense, out of order", numbered({5, 0, 3, 1})},
      {"sparse", numbered({7, 1000000, 3, 0xFFFFFFFF})},
  };
  for (const auto& [label, application] : cases) {
    SCOPED_TRACE(label);
    const Bytes bytes = written(application);
    const auto view = PackageView::open(bytes);
    ASSERT_TRUE(view.has_value()) << view.error();
    for (std::size_t position = 0; position < application.tiles.size(); ++position) {
      const std::uint32_t number = application.tiles[position].physical_tile;
      // tile_index gives a tile's position in the package, not its number; e.g. tile 3 in {5, 0,
      // 3, 1} is at index 2.
      const auto index = view->tile_index(number);
      ASSERT_TRUE(index.has_value()) << index.error();
      EXPECT_EQ(*index, position);
      EXPECT_EQ(view->tile_image(number).value(), application.tile_image(number).value());
    }
    // Numbers that lie between and right next to the present ones, including one below 0xFFFFFFFF.
    for (const std::uint32_t absent : {2U, 4U, 6U, 999999U, 0xFFFFFFFEU}) {
      SCOPED_TRACE(absent);
      // The refusal must match PackageError::invalid("unknown tile N") exactly.
      EXPECT_EQ(view->tile_index(absent).error().debug_string(),
                PackageError::invalid("unknown tile " + std::to_string(absent)).debug_string());
    }
  }
}

// A view can own its file, opened either from a FileBuffer or from a path, and keeps reading it
// after the file is deleted.
TEST(PackageView, KeepsTheFileItWasOpenedFrom) {
  const Application full = full_package();
  const Bytes bytes = written(full);
  // Wrapped in an optional so that the folder, and the file in it, can be removed partway through
  // the test.
  auto folder = std::make_optional<testing_support::TemporaryFolder>("package_view");
  const auto path = folder->write("full.quvpkg", bytes);

  auto file = FileBuffer::open(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  // The mapping's address is taken before the buffer is moved into the view.
  const auto* mapped_at = file->bytes().data();
  // The view takes ownership of the file buffer.
  const auto from_file = PackageView::open(std::move(*file));
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  const auto from_path = PackageView::open(path);
  ASSERT_TRUE(from_path.has_value()) << from_path.error();
  // Both views still read their mappings after the folder is gone.
  folder.reset();  // mapped, so still readable
  // Segment data lies past the start of the moved mapping, so the view points into the file's
  // mapping and made no copy.
  EXPECT_GT(from_file->tiles()[0].segments[0].data.data(), mapped_at);
  EXPECT_EQ(from_file->to_application(), full);
  EXPECT_EQ(from_path->to_application(), full);

  // The path no longer exists, so opening fails with an Io error, not a format error.
  const auto missing = PackageView::open(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), PackageError::Kind::Io);
}

// Requires equal values, or the same refusal when both fail.
template <class T>
void expect_same(const std::expected<T, PackageError>& from_view,
                 const std::expected<T, PackageError>& from_records) {
  ASSERT_EQ(from_view.has_value(), from_records.has_value());
  if (from_records) {
    EXPECT_EQ(*from_view, *from_records);
  } else {
    EXPECT_EQ(from_view.error().debug_string(), from_records.error().debug_string());
  }
}

// Every loader query on a view must give exactly what the records give, refusals included.
TEST(PackageView, AnswersTheLoadersQueriesAsTheRecordsDo) {
  for (const Application& application : {sample(), full_package()}) {
    SCOPED_TRACE(application.compiler_version);
    const Bytes bytes = written(application);
    const auto view = PackageView::open(bytes);
    ASSERT_TRUE(view.has_value()) << view.error();
    // 0xFFFFFFFF is queried alongside each of the package's tile numbers, so any refusal is
    // compared too.
    std::vector<std::uint32_t> tiles = {0xFFFFFFFF};
    for (const auto& tile : application.tiles) tiles.push_back(tile.physical_tile);
    for (const std::uint32_t tile : tiles) {
      SCOPED_TRACE("tile " + std::to_string(tile));
      expect_same(view->tile_image(tile), application.tile_image(tile));
      expect_same(view->tile_load_base(tile), application.tile_load_base(tile));
      // A fresh staging buffer of one tile's memory size is used for each tile.
      std::vector<std::uint8_t> staging(tile_memory_size);
      expect_same(view->tile_image_into(tile, staging), application.tile_image_into(tile, staging));
    }
    expect_same(view->output_buffer_size(), application.output_buffer_size());
    for (const auto& output : application.outputs) {
      expect_same(view->output_binding(output.name), application.output_binding(output.name));
    }
    expect_same(view->output_binding("absent"), application.output_binding("absent"));
    const auto size = application.output_buffer_size();
    ASSERT_TRUE(size.has_value()) << size.error();
    // The full package's outputs reach the top of their ranges: their buffer is cut short.
    Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(*size, 1U << 20U)));
    // The low byte of each position fills the buffer, so a slice taken from the wrong offset
    // compares unequal.
    for (std::size_t at = 0; at < buffer.size(); ++at) buffer[at] = static_cast<std::uint8_t>(at);
    for (const auto& output : application.outputs) {
      SCOPED_TRACE(output.name);
      const auto from_view = view->output_bytes(output.name, buffer);
      const auto from_records = application.output_bytes(output.name, buffer);
      // Both must agree on success; the bytes are compared only when the records give them.
      ASSERT_EQ(from_view.has_value(), from_records.has_value());
      if (from_records) {
        EXPECT_TRUE(std::ranges::equal(*from_view, *from_records));
      }
    }
    // The profile report from the same buffer and the same number must match the records' report.
    expect_same(view->profile_report(buffer, 1500000000),
                application.profile_report(buffer, 1500000000));
  }
}

}  // namespace
}  // namespace quv_package
