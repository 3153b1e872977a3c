// The package view: it accepts and refuses exactly what Application::read does, leaves segment
// data in the source, and answers the loader's queries as the records do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "legacy_package.hpp"
#include "quv_package/quv_package.hpp"
#include "scenario.hpp"

namespace quv_package {
namespace {

namespace app = application_capnp;
using Bytes = std::vector<std::uint8_t>;
using Source = std::span<const std::uint8_t>;
using selfcheck::sample;
using testing_support::edited_package;
using testing_support::full_package;

Bytes written(const Application& application) {
  Bytes bytes;
  const auto result = application.write(bytes);
  EXPECT_TRUE(result.has_value()) << result.error();
  return bytes;
}

// `bytes` one byte into a buffer, so that they start at an odd address.
struct Misaligned {
  explicit Misaligned(const Bytes& bytes) : buffer(bytes.size() + 1) {
    std::ranges::copy(bytes, buffer.begin() + 1);
  }
  [[nodiscard]] Source source() const { return Source(buffer).subspan(1); }
  Bytes buffer;
};

void expect_same_outcome(Source source) {
  const auto read = Application::read(source);
  auto view = PackageView::open(source);
  ASSERT_EQ(view.has_value(), read.has_value())
      << (read ? view.error().debug_string() : read.error().debug_string());
  if (!read) {
    EXPECT_EQ(view.error().debug_string(), read.error().debug_string());
    return;
  }
  EXPECT_EQ(view->application(), *read);
  EXPECT_EQ(std::move(*view).application(), *read);
}

TEST(PackageView, AcceptsAndRefusesExactlyWhatTheReaderDoes) {
  const auto edited = [](std::function<void(app::Application::Builder)> edit) {
    return edited_package(full_package(), edit);
  };
  const Bytes full = written(full_package());
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"sample", written(sample())},
      {"full package", full},
      {"legacy package", {selfcheck::legacy_package.begin(), selfcheck::legacy_package.end()}},
      {"empty input", {}},
      {"cut inside a segment", Bytes(full.begin(), full.begin() + 200)},
      {"foreign header", edited([](app::Application::Builder root) { root.setSchemaVersion(4); })},
      {"binding name not UTF-8", edited([](app::Application::Builder root) {
         root.getInputs()[0].setName(capnp::Text::Reader("\xff\xfe", 2));
       })},
      {"undefined step kind", edited([](app::Application::Builder root) {
         root.getProfileTiles()[0].getSteps()[0].setKind(static_cast<profile_capnp::StepKind>(9));
       })},
      {"segment data longer than its memory", edited([](app::Application::Builder root) {
         auto segment = root.getTiles()[0].getSegments()[0];
         segment.setMemorySize(static_cast<std::uint32_t>(segment.getData().size() - 1));
       })},
      {"no tiles", edited([](app::Application::Builder root) { root.initTiles(0); })},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    expect_same_outcome(bytes);
    expect_same_outcome(Misaligned(bytes).source());
  }
}

TEST(PackageView, LeavesSegmentDataInTheSource) {
  const Application full = full_package();
  const Bytes bytes = written(full);
  const Misaligned misaligned(bytes);
  for (const Source source : {Source(bytes), misaligned.source()}) {
    const auto view = PackageView::open(source);
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->message_size(), bytes.size());
    const auto& tiles = view->metadata().tiles;
    ASSERT_EQ(tiles.size(), full.tiles.size());
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
      for (std::size_t segment = 0; segment < tiles[tile].segments.size(); ++segment) {
        SCOPED_TRACE("tile " + std::to_string(tile) + " segment " + std::to_string(segment));
        EXPECT_TRUE(tiles[tile].segments[segment].data.empty());
        const auto data = view->segment_data(tile, segment);
        EXPECT_TRUE(std::ranges::equal(data, full.tiles[tile].segments[segment].data));
        if (!data.empty()) {
          EXPECT_GE(data.data(), source.data());
          EXPECT_LE(data.data() + data.size(), source.data() + source.size());
        }
      }
    }
    EXPECT_THROW((void)view->segment_data(tiles.size(), 0), std::out_of_range);
    EXPECT_THROW((void)view->segment_data(0, tiles[0].segments.size()), std::out_of_range);
  }
}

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

TEST(PackageView, AnswersTheLoadersQueriesAsTheRecordsDo) {
  for (const Application& application : {sample(), full_package()}) {
    SCOPED_TRACE(application.compiler_version);
    const Bytes bytes = written(application);
    const auto view = PackageView::open(bytes);
    ASSERT_TRUE(view.has_value()) << view.error();
    std::vector<std::uint32_t> tiles = {0xFFFFFFFF};
    for (const auto& tile : application.tiles) tiles.push_back(tile.physical_tile);
    for (const std::uint32_t tile : tiles) {
      SCOPED_TRACE("tile " + std::to_string(tile));
      expect_same(view->tile_image(tile), application.tile_image(tile));
      expect_same(view->tile_load_base(tile), application.tile_load_base(tile));
    }
    expect_same(view->output_buffer_size(), application.output_buffer_size());
    const auto size = application.output_buffer_size();
    ASSERT_TRUE(size.has_value()) << size.error();
    // The full package's outputs reach the top of their ranges: their buffer is cut short.
    Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(*size, 1U << 20U)));
    for (std::size_t at = 0; at < buffer.size(); ++at) buffer[at] = static_cast<std::uint8_t>(at);
    for (const auto& output : application.outputs) {
      SCOPED_TRACE(output.name);
      const auto from_view = view->output_bytes(output.name, buffer);
      const auto from_records = application.output_bytes(output.name, buffer);
      ASSERT_EQ(from_view.has_value(), from_records.has_value());
      if (from_records) {
        EXPECT_TRUE(std::ranges::equal(*from_view, *from_records));
      }
    }
    expect_same(view->profile_report(buffer, 1500000000),
                application.profile_report(buffer, 1500000000));
  }
}

}  // namespace
}  // namespace quv_package
