// Both readers allocate at most the records' bound of format.hpp (20 bytes per input byte, 64 KiB
// and the allowance of amplified elements) plus the platform reader's own bookkeeping, whatever the
// input announces: huge segments, the most segments a table can hold, pointers that all lead to
// one large object, or lists of empty structs that claim hundreds of millions of elements. Honest
// lists read up to that bound, however few bytes their elements take on the wire.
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
#include "sample.hpp"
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
    expect_read_within_bound(
        each, [](std::span<const std::uint8_t> bytes) { return Application::read(bytes); });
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
    expect_read_within_bound(
        each, [](std::span<const std::uint8_t> bytes) { return ProfileReport::read(bytes); });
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

TEST(ReaderMemory, SamplesOfOneWordAreNeverRefusedAndEmptyOnesReadUpToTheAllowance) {
  // A small allowance, as a caller that lowers it sets it: empty samples draw on it, samples of a
  // word are paid for by their own bytes.
  const ReadOptions options{.amplified_record_bytes = std::size_t{1} << 20U};
  const auto most =
      static_cast<std::uint32_t>(options.amplified_record_bytes / sizeof(CycleSample));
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
    const auto report = ProfileReport::read(input, options);
    counting = false;
    EXPECT_LE(allocated_bytes, record_bytes_bound(input.size(), options) + 16 * 1024);
    if (read) {
      ASSERT_TRUE(report.has_value()) << report.error();
      ASSERT_EQ(report->tiles.at(0).samples.size(), samples);
      EXPECT_EQ(report->tiles[0].samples.back().step, ProfileStep{});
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

// `application` written, with the pointer at `pointer` of the struct `owner` picks replaced by a
// list of `count` 32-bit values, value `i` being `value(i)`: the encoding of a field that grew
// from a number into a struct, which readers take as a list of structs.
Bytes with_numbers_as_structs(const Application& application,
                              const std::function<Fields(app::Application::Builder)>& owner,
                              unsigned pointer, std::uint32_t count,
                              const std::function<std::uint32_t(std::uint32_t)>& value) {
  return testing_support::edited_package(application, [&](app::Application::Builder root) {
    auto numbers = owner(root)[pointer].initAs<capnp::List<std::uint32_t>>(count);
    for (std::uint32_t index = 0; index < count; ++index) numbers.set(index, value(index));
  });
}

struct HonestCase {
  std::string label;
  Bytes input;
  std::size_t elements;
  // The elements' count as the reader kept them.
  std::function<std::size_t(const Application&)> count;
};

// Honest encodings whose elements take less than a word on the wire, each as another producer
// writes it, read with the default options by both package readers.
TEST(ReaderMemory, HonestPackagesOfAmplifiedElementsRead) {
  // All-default host calls in the canonical form take no room at all.
  Application calls = testing_support::sample();
  calls.host_exchange.pages = {HostPage{.index = 0, .size = 4096}};
  calls.host_exchange.calls.resize(72839);
  // Steps, segments and tiles stored as 32-bit values.
  Application plan = testing_support::sample();
  plan.profile_tiles = {TileProfilePlan{.physical_tile = 0, .steps = {}}};
  const auto root = [](app::Application::Builder builder) { return pointers_of(builder); };
  const auto first_plan = [](app::Application::Builder builder) {
    return pointers_of(builder.getProfileTiles()[0]);
  };
  const auto first_tile = [](app::Application::Builder builder) {
    return pointers_of(builder.getTiles()[0]);
  };
  const std::vector<HonestCase> cases = {
      {"72839 all-default host calls", testing_support::canonical(written(calls)), 72839,
       [](const Application& read) { return read.host_exchange.calls.size(); }},
      {"163896 steps as 32-bit values",
       with_numbers_as_structs(plan, first_plan, 0, 163896, [](std::uint32_t i) { return i; }),
       163896, [](const Application& read) { return read.profile_tiles.at(0).steps.size(); }},
      {"437038 segments as 32-bit values",
       with_numbers_as_structs(testing_support::sample(), first_tile, 0, 437038,
                               [](std::uint32_t) { return tile_memory_base; }),
       437038, [](const Application& read) { return read.tiles.at(0).segments.size(); }},
      {"655522 tiles as 32-bit values",
       with_numbers_as_structs(testing_support::sample(), root, 2, 655522,
                               [](std::uint32_t i) { return i; }),
       655522, [](const Application& read) { return read.tiles.size(); }},
  };
  for (const auto& [label, input, elements, count] : cases) {
    SCOPED_TRACE(label);
    const auto read = Application::read(input);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(count(*read), elements);
    const auto view = PackageView::open(input);
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->to_application(), *read);
  }
}

TEST(ReaderMemory, HonestReportOfAllDefaultSamplesReads) {
  ProfileReport report{.clock_hz = 0, .tiles = {TileProfile{.physical_tile = 0, .samples = {}}}};
  report.tiles[0].samples.resize(68994);
  // Each all-default step a null pointer, each sample then no room at all.
  const Bytes input =
      testing_support::minimal(written(report), capnp::Schema::from<prof::Profile>());
  EXPECT_LE(input.size(), 64U);
  const auto read = ProfileReport::read(input);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, report);
}

// A package of a few hundred bytes whose host call list claims 20 million all-default calls (over
// a gigabyte of records) is refused before anything large is allocated, naming the list.
TEST(ReaderMemory, AClaimOfTwentyMillionHostCallsIsRefusedBeforeAllocating) {
  Application application = testing_support::sample();
  application.host_exchange.pages = {HostPage{.index = 0, .size = 4096}};
  application.host_exchange.calls.resize(1);
  const Bytes input =
      testing_support::edited_package(application, [](app::Application::Builder root) {
        pointers_of(root.getHostExchange())[2].initAsListOfAnyStruct(0, 0, 20'000'000);
      });
  EXPECT_LT(input.size(), 512U);
  const std::string refusal =
      "host_exchange.calls: a list of 20000000 elements needs more memory "
      "than readers allow for a message of " +
      std::to_string(input.size()) + " bytes";
  const std::function<std::optional<PackageError>()> readers[] = {
      [&]() -> std::optional<PackageError> {
        auto read = Application::read(input);
        return read ? std::nullopt : std::optional(read.error());
      },
      [&]() -> std::optional<PackageError> {
        auto view = PackageView::open(input);
        return view ? std::nullopt : std::optional(view.error());
      },
  };
  for (const auto& read : readers) {
    allocated_bytes = 0;
    counting = true;
    const auto refused = read();
    counting = false;
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind(), PackageError::Kind::Capnp);
    EXPECT_EQ(refused->message(), refusal);
    EXPECT_LT(allocated_bytes, std::size_t{1} << 20U);
  }
}

// A view keeps a tile view and an index entry beside each tile's record; a copying read does not,
// and is not charged for them: a tile stored as a 32-bit value pays for its record with its own
// bytes, but not for a view's as well, which then draws on the allowance.
TEST(ReaderMemory, EachReaderIsChargedOnlyForWhatItKeeps) {
  constexpr std::uint32_t tiles = 4096;
  const auto root = [](app::Application::Builder builder) { return pointers_of(builder); };
  const Bytes input = with_numbers_as_structs(testing_support::sample(), root, 2, tiles,
                                              [](std::uint32_t i) { return i; });
  const ReadOptions records_only{.amplified_record_bytes = 0};
  const auto read = Application::read(input, records_only);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->tiles.size(), tiles);
  const auto view = PackageView::open(input, records_only);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().message(),
            "tiles: a list of 4096 elements needs more memory than readers allow for a message "
            "of " +
                std::to_string(input.size()) + " bytes");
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
