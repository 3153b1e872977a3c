// Both readers allocate at most the records' bound of format.hpp (20 bytes per input byte and
// 10 MiB) plus the platform reader's own bookkeeping, whatever the input announces: huge segments,
// the most segments a table can hold, pointers that all lead to one large object, or lists of empty
// structs that claim hundreds of millions of elements. Honest lists read up to that bound.
//
// Allocation is measured by replacing the global operator new of this test binary: the library,
// the standard containers and the platform's message reader all allocate through it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/orphan.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "full_report.hpp"
#include "legacy_package.hpp"
#include "message_shapes.hpp"
#include "quv_package/quv_package.hpp"
#include "scenario.hpp"
#include "wire_words.hpp"

namespace {

// Bytes requested through operator new by this thread while `counting` is set.
thread_local bool counting = false;
thread_local std::size_t allocated_bytes = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) allocated_bytes += size;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t /*size*/) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t /*size*/) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t& /*tag*/) noexcept {
  std::free(memory);
}

namespace quv_package {
namespace {

using testing_support::Bytes;
using testing_support::composite_tag;
using testing_support::ElementSize;
using testing_support::frame;
using testing_support::list_pointer;
using testing_support::struct_pointer;
using testing_support::Word;
using testing_support::written;

// What a reader may allocate for an input of `input_bytes`: the records' bound, and the platform
// reader's own bookkeeping (a table of up to 511 segments).
constexpr std::size_t allocation_bound(std::size_t input_bytes) {
  return record_bytes_bound(input_bytes) + 16 * 1024;
}

struct Measured {
  std::size_t allocated = 0;
  std::optional<PackageError::Kind> failure;  // empty when the read succeeded
};

template <class Record>
Measured measure_read(std::span<const std::uint8_t> input) {
  allocated_bytes = 0;
  counting = true;
  const auto result = Record::read(input);
  counting = false;
  return Measured{allocated_bytes, result ? std::nullopt : std::optional(result.error().kind())};
}

struct Case {
  std::string name;
  Bytes input;
  std::optional<PackageError::Kind> failure;
};

template <class Record>
void expect_bounded(const std::vector<Case>& cases) {
  for (const auto& [name, input, failure] : cases) {
    SCOPED_TRACE(name);
    const Measured measured = measure_read<Record>(input);
    EXPECT_EQ(measured.failure, failure);
    EXPECT_LE(measured.allocated, allocation_bound(input.size()))
        << "for " << input.size() << " bytes of input";
  }
}

// A segment table announcing segments of `words` words each, with nothing after it.
Bytes table_only(const std::vector<std::uint32_t>& words) {
  std::vector<std::vector<Word>> empty(words.size());
  Bytes bytes = testing_support::framed_segments(empty);
  for (std::size_t segment = 0; segment < words.size(); ++segment) {
    for (unsigned byte = 0; byte < 4; ++byte) {
      bytes[4 * (segment + 1) + byte] = static_cast<std::uint8_t>(words[segment] >> (8 * byte));
    }
  }
  return bytes;
}

// The message's only segment followed by 510 empty ones: 511 segments, the most a table holds.
Bytes in_511_segments(const Bytes& single_segment_message) {
  std::vector<std::vector<Word>> segments(511);
  segments[0] = testing_support::only_segment(single_segment_message);
  return testing_support::framed_segments(segments);
}

// A package root with a valid header and one tile without segments, as words; `extra_pointer`
// (0 to 11) is left null for the case to fill.
std::vector<Word> package_root() {
  std::vector<Word> words(15, 0);
  words[0] = struct_pointer(0, 1, 2, 12);
  words[1] = Word{package_schema_version} | Word{tile_memory_base} << 32U;
  words[2] = tile_memory_size;
  constexpr std::size_t target_pointer = 3 + 1;
  words[target_pointer] = list_pointer(target_pointer, words.size(), ElementSize::Byte, 6);
  words.push_back(testing_support::text_words("quv21").front());
  constexpr std::size_t tiles_pointer = 3 + 2;
  words[tiles_pointer] = list_pointer(tiles_pointer, words.size(), ElementSize::Composite, 3);
  words.push_back(composite_tag(1, 2, 1));
  words.resize(words.size() + 3, 0);
  return words;
}

// A profile root of schema version 5 whose tiles pointer (word 3) is left null.
std::vector<Word> profile_root() {
  return {struct_pointer(0, 1, 2, 1), Word{profile_schema_version}, 0, 0};
}

// Points `words[pointer]` at a new struct list of `count` elements, each of `data_words` and
// `pointers`; returns the index of the first element.
std::size_t add_struct_list(std::vector<Word>& words, std::size_t pointer, std::uint32_t count,
                            std::uint16_t data_words, std::uint16_t pointers) {
  const std::uint32_t element_words = std::uint32_t{data_words} + pointers;
  words[pointer] =
      list_pointer(pointer, words.size(), ElementSize::Composite, count * element_words);
  words.push_back(composite_tag(count, data_words, pointers));
  const std::size_t first = words.size();
  words.resize(first + std::size_t{count} * element_words, 0);
  return first;
}

// A text of `length` bytes 'a' appended to `words`; returns its first word.
std::size_t add_long_text(std::vector<Word>& words, std::size_t length) {
  const auto text = testing_support::text_words(std::string(length, 'a'));
  const std::size_t first = words.size();
  words.insert(words.end(), text.begin(), text.end());
  return first;
}

// A package whose `symbols` debug symbols all name one text of `length` bytes.
Bytes debug_symbols_sharing_one_name(std::uint32_t symbols, std::size_t length) {
  std::vector<Word> words = package_root();
  constexpr std::size_t debug_symbols_pointer = 3 + 10;
  const std::size_t first = add_struct_list(words, debug_symbols_pointer, symbols, 1, 1);
  const std::size_t text = add_long_text(words, length);
  for (std::size_t symbol = 0; symbol < symbols; ++symbol) {
    const std::size_t name = first + 2 * symbol + 1;
    words[name] =
        list_pointer(name, text, ElementSize::Byte, static_cast<std::uint32_t>(length + 1));
  }
  return frame(words);
}

// A report whose `tiles` tiles all point to one list of `samples` samples.
Bytes tiles_sharing_one_sample_list(std::uint32_t tiles, std::uint32_t samples) {
  std::vector<Word> words = profile_root();
  const std::size_t first_tile = add_struct_list(words, 3, tiles, 1, 1);
  // The first tile's pointer leads to the list; every other tile's pointer leads to it as well.
  const std::size_t shared_tag = words.size();
  add_struct_list(words, first_tile + 1, samples, 1, 1);
  for (std::size_t tile = 1; tile < tiles; ++tile) {
    const std::size_t pointer = first_tile + 2 * tile + 1;
    words[pointer] = list_pointer(pointer, shared_tag, ElementSize::Composite, 2 * samples);
  }
  return frame(words);
}

// A list of empty structs that claims `count` elements at `pointer` while occupying one word.
void add_empty_struct_list(std::vector<Word>& words, std::size_t pointer, std::uint32_t count) {
  words[pointer] = list_pointer(pointer, words.size(), ElementSize::Composite, 0);
  words.push_back(composite_tag(count, 0, 0));
}

Bytes package_with_empty_structs(std::size_t pointer, std::uint32_t count) {
  std::vector<Word> words = package_root();
  add_empty_struct_list(words, 3 + pointer, count);
  return frame(words);
}

Bytes report_with_empty_tiles(std::uint32_t count) {
  std::vector<Word> words = profile_root();
  add_empty_struct_list(words, 3, count);
  return frame(words);
}

// The largest element count an inline-composite tag can state (30 bits).
constexpr std::uint32_t most_elements = (std::uint32_t{1} << 30U) - 1;

TEST(ReaderMemory, PackageReaderAllocatesInProportionToItsInput) {
  constexpr auto capnp = PackageError::Kind::Capnp;
  const Bytes full = written(testing_support::full_package());
  expect_bounded<Application>({
      {"full package", full, std::nullopt},
      {"legacy package",
       {testing_support::legacy_package.begin(), testing_support::legacy_package.end()},
       std::nullopt},
      {"segments of 2^32 - 1 words announced", table_only({0xFFFFFFFF, 0xFFFFFFFF}), capnp},
      {"one segment of 2^29 words announced", table_only({1U << 29U}), capnp},
      {"511 segments", in_511_segments(full), std::nullopt},
      {"1024 debug symbols sharing one name of 64 KiB", debug_symbols_sharing_one_name(1024, 65536),
       capnp},
      {"2^30 - 1 empty tiles", package_with_empty_structs(2, most_elements), capnp},
      {"2^30 - 1 empty inputs", package_with_empty_structs(3, most_elements), capnp},
      {"2^30 - 1 empty profile plans", package_with_empty_structs(9, most_elements), capnp},
      {"2^30 - 1 empty debug regions", package_with_empty_structs(11, most_elements), capnp},
  });
}

TEST(ReaderMemory, ProfileReaderAllocatesInProportionToItsInput) {
  constexpr auto capnp = PackageError::Kind::Capnp;
  const Bytes full = written(testing_support::full_report());
  expect_bounded<ProfileReport>({
      {"full report", full, std::nullopt},
      {"segments of 2^32 - 1 words announced", table_only({0xFFFFFFFF, 0xFFFFFFFF, 7}), capnp},
      {"511 segments", in_511_segments(full), std::nullopt},
      {"1024 tiles sharing one list of 1024 samples", tiles_sharing_one_sample_list(1024, 1024),
       capnp},
      {"2^30 - 1 empty tiles", report_with_empty_tiles(most_elements), capnp},
  });
}

}  // namespace
}  // namespace quv_package

namespace quv_package {
namespace {

namespace app = application_capnp;
namespace prof = profile_capnp;

// An honest list of zero-size elements (an all-default element in the canonical form) reads
// whatever the message's size, up to this many elements of the largest record.
constexpr unsigned empty_elements = 1U << 16U;

using Fields = capnp::List<capnp::AnyPointer>::Builder;

template <class Builder>
Fields pointers_of(Builder builder) {
  return capnp::AnyStruct::Builder(std::move(builder)).getPointerSection();
}

Bytes framed(capnp::MallocMessageBuilder& message) {
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  return {bytes.begin(), bytes.end()};
}

Bytes package_with(const std::function<Fields(app::Application::Builder)>& field_owner,
                   unsigned pointer) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<app::Application>();
  root.setSchemaVersion(package_schema_version);
  root.setTarget(std::string(package_target));
  root.setTileMemoryBase(tile_memory_base);
  root.setTileMemorySize(tile_memory_size);
  field_owner(root)[pointer].initAsListOfAnyStruct(0, 0, empty_elements);
  return framed(message);
}

Bytes report_with(const std::function<Fields(prof::Profile::Builder)>& field_owner,
                  unsigned pointer) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<prof::Profile>();
  root.setSchemaVersion(profile_schema_version);
  field_owner(root)[pointer].initAsListOfAnyStruct(0, 0, empty_elements);
  return framed(message);
}

struct EmptyListCase {
  std::string list;
  Bytes input;
};

// Read, or refused by a rule of the validator once every field was read; never refused for its
// memory, and within the bound.
template <class Read>
void expect_read_within_bound(const EmptyListCase& each, Read&& read) {
  allocated_bytes = 0;
  counting = true;
  const auto result = read(std::span<const std::uint8_t>(each.input));
  counting = false;
  if (!result) {
    EXPECT_EQ(result.error().kind(), PackageError::Kind::Invalid) << result.error();
  }
  EXPECT_LE(allocated_bytes, allocation_bound(each.input.size()))
      << "for " << each.input.size() << " bytes of input";
}

TEST(ReaderMemory, EveryPackageListOf65536EmptyElementsIsReadWithinTheBound) {
  const auto root = [](app::Application::Builder builder) { return pointers_of(builder); };
  const auto tile = [](app::Application::Builder builder) {
    return pointers_of(builder.initTiles(1)[0]);
  };
  const auto input = [](app::Application::Builder builder) {
    return pointers_of(builder.initInputs(1)[0]);
  };
  const auto host_exchange = [](app::Application::Builder builder) {
    return pointers_of(builder.initHostExchange());
  };
  const auto call = [](app::Application::Builder builder) {
    return pointers_of(builder.initHostExchange().initCalls(1)[0]);
  };
  const auto plan = [](app::Application::Builder builder) {
    return pointers_of(builder.initProfileTiles(1)[0]);
  };
  const auto step = [](app::Application::Builder builder) {
    return pointers_of(builder.initProfileTiles(1)[0].initSteps(1)[0]);
  };
  // Pointer positions as the package schema lays them out.
  const std::vector<EmptyListCase> cases = {
      {"tiles", package_with(root, 2)},
      {"segments", package_with(tile, 0)},
      {"inputs", package_with(root, 3)},
      {"outputs", package_with(root, 4)},
      {"weights", package_with(root, 5)},
      {"binding slices", package_with(input, 3)},
      {"host pages", package_with(host_exchange, 0)},
      {"host calls", package_with(host_exchange, 2)},
      {"host call inputs", package_with(call, 1)},
      {"host call outputs", package_with(call, 2)},
      {"entry points", package_with(root, 7)},
      {"device configuration writes", package_with(root, 8)},
      {"profile plans", package_with(root, 9)},
      {"profile plan steps", package_with(plan, 0)},
      {"step metadata", package_with(step, 2)},
      {"step exchange activities", package_with(step, 3)},
      {"debug symbols", package_with(root, 10)},
      {"debug regions", package_with(root, 11)},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.list);
    EXPECT_LT(each.input.size(), 1024U);
    expect_read_within_bound(each, Application::read);
    expect_read_within_bound(
        each, [](std::span<const std::uint8_t> bytes) { return PackageView::open(bytes); });
  }
}

TEST(ReaderMemory, EveryReportListOf65536EmptyElementsIsReadWithinTheBound) {
  const auto root = [](prof::Profile::Builder builder) { return pointers_of(builder); };
  const auto tile = [](prof::Profile::Builder builder) {
    return pointers_of(builder.initTiles(1)[0]);
  };
  const auto step = [](prof::Profile::Builder builder) {
    return pointers_of(builder.initTiles(1)[0].initSamples(1)[0].initStep());
  };
  const std::vector<EmptyListCase> cases = {
      {"tiles", report_with(root, 0)},
      {"samples", report_with(tile, 0)},
      {"step metadata", report_with(step, 2)},
      {"step exchange activities", report_with(step, 3)},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.list);
    EXPECT_LT(each.input.size(), 1024U);
    expect_read_within_bound(each, ProfileReport::read);
  }
}

// A report of one tile whose `count` samples take `data_words` data words each and no pointers: a
// null step pointer, which reads as the default step.
Bytes report_of_samples(std::uint32_t count, std::uint16_t data_words) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<prof::Profile>();
  root.setSchemaVersion(profile_schema_version);
  auto samples = pointers_of(root.initTiles(1)[0])[0].initAsListOfAnyStruct(data_words, 0, count);
  for (auto sample : samples) {
    if (data_words != 0) sample.getDataSection()[0] = 1;  // start_cycle 1: no element is empty
  }
  return framed(message);
}

TEST(ReaderMemory, SamplesOfOneWordAreNeverRefusedAndEmptyOnesReadUpToTheBound) {
  // What the records of a report of one tile and `count` samples take, as the reader charges them.
  const auto records = [](std::size_t count) {
    return sizeof(ProfileReport) + sizeof(TileProfile) + count * sizeof(CycleSample);
  };
  const Bytes tiny = report_of_samples(1, 0);
  // The most empty samples the bound allows: the message grows by nothing per sample.
  const auto most = static_cast<std::uint32_t>((record_bytes_bound(tiny.size()) - records(0)) /
                                               sizeof(CycleSample));
  ASSERT_GE(most, empty_elements);
  struct SampleCase {
    std::string label;
    Bytes input;
    std::uint32_t samples;
    bool read;
  };
  const SampleCase cases[] = {
      {"2^17 samples of one word", report_of_samples(1U << 17U, 1), 1U << 17U, true},
      {"the most empty samples", report_of_samples(most, 0), most, true},
      {"one empty sample more", report_of_samples(most + 1, 0), most + 1, false},
  };
  for (const auto& [label, input, samples, read] : cases) {
    SCOPED_TRACE(label);
    allocated_bytes = 0;
    counting = true;
    const auto report = ProfileReport::read(input);
    counting = false;
    EXPECT_LE(allocated_bytes, allocation_bound(input.size()));
    if (read) {
      ASSERT_TRUE(report.has_value()) << report.error();
      ASSERT_EQ(report->tiles.at(0).samples.size(), samples);
      EXPECT_EQ(report->tiles[0].samples.back().step, ProfileStep{});
      EXPECT_LE(records(samples), record_bytes_bound(input.size()));
      continue;
    }
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), PackageError::Kind::Capnp);
    EXPECT_EQ(report.error().message(),
              "tiles[0].samples: a list of " + std::to_string(samples) +
                  " elements needs more memory than readers allow for a message of " +
                  std::to_string(input.size()) + " bytes");
  }
}

}  // namespace
}  // namespace quv_package

namespace quv_package {
namespace {

// A loader writes every image into memory of its own: from a view or from the records, that
// allocates nothing, whatever the tile's place in the list.
TEST(LoaderMemory, TileImageIntoAllocatesNothing) {
  const Application full = testing_support::full_package();
  const Bytes bytes = written(full);
  const auto view = PackageView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  std::vector<std::uint8_t> staging(tile_memory_size);
  for (const TileImage& tile : full.tiles) {
    SCOPED_TRACE(tile.physical_tile);
    allocated_bytes = 0;
    counting = true;
    const auto from_view = view->tile_image_into(tile.physical_tile, staging);
    const auto from_records = full.tile_image_into(tile.physical_tile, staging);
    counting = false;
    EXPECT_TRUE(from_view.has_value() && from_records.has_value());
    EXPECT_EQ(allocated_bytes, 0U);
  }
}

}  // namespace
}  // namespace quv_package
