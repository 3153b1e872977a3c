// Every encoding the format allows reads like the one our writer makes: each package and report
// the tests have, in Cap'n Proto's canonical form, in a minimal form where every default field is
// absent (null pointers, trimmed sections, all-default elements of no size), in many segments and
// behind far roots, and records made to need smaller sections than the schema's: steps of one or
// two data words and no pointers, samples without a step, elements without any section.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "full_report.hpp"
#include "legacy_package.hpp"
#include "message_shapes.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

using testing_support::Bytes;
using testing_support::WireView;
using testing_support::written;

struct Encoding {
  std::string name;
  std::function<Bytes(const Bytes&, capnp::StructSchema)> make;
};

const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> all = {
      {"as written", [](const Bytes& bytes, capnp::StructSchema) { return bytes; }},
      {"canonical",
       [](const Bytes& bytes, capnp::StructSchema) { return testing_support::canonical(bytes); }},
      {"minimal", testing_support::minimal},
      {"minimal, in segments of 4 words",
       [](const Bytes& bytes, capnp::StructSchema root) {
         return testing_support::resegmented(testing_support::minimal(bytes, root), 4);
       }},
      {"minimal, behind a far root",
       [](const Bytes& bytes, capnp::StructSchema root) {
         return testing_support::far_root(testing_support::minimal(bytes, root));
       }},
      {"minimal, behind a double-far root",
       [](const Bytes& bytes, capnp::StructSchema root) {
         return testing_support::double_far_root(testing_support::minimal(bytes, root));
       }},
      {"as written, in segments of 1 word",
       [](const Bytes& bytes, capnp::StructSchema) {
         return testing_support::resegmented(bytes, 1);
       }},
  };
  return all;
}

// The sample with a profile plan for tile 0 of `count` steps that hold nothing beyond their first
// `data_words` data words (one: `local_index` and `phase`; two: also `epoch` and `kind`), and no
// texts or lists, so they need no pointers.
Application sample_with_small_steps(std::uint32_t count, unsigned data_words) {
  Application application = testing_support::sample();
  TileProfilePlan plan{.physical_tile = 0, .steps = {}};
  for (std::uint32_t index = 0; index < count; ++index) {
    ProfileStep step;
    step.local_index = index;
    step.phase = 3 * index;
    if (data_words > 1) {
      step.epoch = 7 * index + 1;
      step.kind = static_cast<StepKind>(index % 4);
    }
    plan.steps.push_back(step);
  }
  application.profile_tiles.push_back(plan);
  return application;
}

// The sample with `count` entry points that hold only defaults: in the minimal form they take no
// space at all.
Application sample_with_empty_elements(std::uint32_t count) {
  Application application = testing_support::sample();
  application.entry_points.assign(count, EntryPoint{});
  return application;
}

// A report of one tile whose `count` samples have the default step: in the minimal form the step
// pointer is null, and samples without cycles take no space.
ProfileReport report_of_default_steps(std::uint32_t count, bool with_cycles) {
  ProfileReport report{.clock_hz = 1000, .tiles = {{.physical_tile = 3, .samples = {}}}};
  for (std::uint32_t index = 0; index < count; ++index) {
    report.tiles[0].samples.push_back(CycleSample{.step = {},
                                                  .start_cycle = with_cycles ? index + 1 : 0,
                                                  .end_cycle = with_cycles ? index + 5 : 0});
  }
  return report;
}

ProfileReport report_of_small_steps(std::uint32_t count) {
  ProfileReport report{.clock_hz = 1, .tiles = {{.physical_tile = 0, .samples = {}}}};
  const Application steps = sample_with_small_steps(count, 1);
  for (const auto& step : steps.profile_tiles[0].steps) {
    report.tiles[0].samples.push_back(CycleSample{.step = step, .start_cycle = 0, .end_cycle = 9});
  }
  return report;
}

struct PackageCase {
  std::string name;
  Application application;
};

std::vector<PackageCase> packages() {
  const auto legacy = Application::read(testing_support::legacy_package);
  EXPECT_TRUE(legacy.has_value()) << legacy.error();
  return {
      {"sample", testing_support::sample()},
      {"full package", testing_support::full_package()},
      {"legacy package", legacy.value_or(Application{})},
      {"14 steps of one data word", sample_with_small_steps(14, 1)},
      {"55 steps of two data words", sample_with_small_steps(55, 2)},
      {"100 empty entry points", sample_with_empty_elements(100)},
  };
}

struct ReportCase {
  std::string name;
  ProfileReport report;
};

std::vector<ReportCase> reports() {
  return {
      {"full report", testing_support::full_report()},
      {"no tiles", ProfileReport{}},
      {"10 samples without a step", report_of_default_steps(10, true)},
      {"10 empty samples", report_of_default_steps(10, false)},
      {"14 steps of one data word", report_of_small_steps(14)},
  };
}

// Each part of the framed package `encoded` as the platform counts the objects under the root's
// pointers, whatever the schema says: the words each root field leads to, and for the header the
// segment table, the root pointer, the root struct and its two texts. Right for messages in which
// every pointer is one the schema names and no two share an object.
std::vector<PackagePart> parts_under_the_root(const Bytes& encoded) {
  std::vector<capnp::word> words(encoded.size() / sizeof(capnp::word));
  std::memcpy(words.data(), encoded.data(), words.size() * sizeof(capnp::word));
  capnp::ReaderOptions options;
  options.traversalLimitInWords = std::numeric_limits<std::uint64_t>::max();
  capnp::FlatArrayMessageReader reader(kj::arrayPtr(words.data(), words.size()), options);
  const auto root = reader.getRoot<capnp::AnyStruct>();
  const auto schema = capnp::Schema::from<application_capnp::Application>();
  const auto under = [&](const char* field) -> std::uint64_t {
    const unsigned slot = schema.getFieldByName(field).getProto().getSlot().getOffset();
    if (slot >= root.getPointerSection().size()) return 0;
    return 8 * root.getPointerSection()[slot].targetSize().wordCount;
  };
  std::uint32_t segments_less_one = 0;
  std::memcpy(&segments_less_one, encoded.data(), sizeof segments_less_one);
  // The table's count and sizes in whole words, then the root pointer.
  const std::uint64_t header_words = (std::uint64_t{segments_less_one} + 1) / 2 + 1 + 1 +
                                     (root.getDataSection().size() + 7) / 8 +
                                     root.getPointerSection().size();
  return {
      {"tiles", under("tiles")},
      {"bindings", under("inputs") + under("outputs") + under("weights")},
      {"host exchange", under("hostExchange")},
      {"entry points", under("entryPoints")},
      {"register writes", under("deviceConfigWrites")},
      {"profile plans", under("profileTiles")},
      {"debug info", under("debugSymbols") + under("debugRegions")},
      {"header and framing", 8 * header_words + under("target") + under("compilerVersion")},
  };
}

TEST(ReaderEncodings, EveryPackageReadsEqualAndIsMeasuredWholeInEveryEncoding) {
  const auto schema = capnp::Schema::from<application_capnp::Application>();
  for (const auto& [name, application] : packages()) {
    SCOPED_TRACE(name);
    const Bytes bytes = written(application);
    for (const auto& encoding : encodings()) {
      SCOPED_TRACE(encoding.name);
      const Bytes encoded = encoding.make(bytes, schema);
      const auto read = Application::read(encoded);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, application);
      const auto view = PackageView::open(encoded);
      ASSERT_TRUE(view.has_value()) << view.error().message();
      EXPECT_EQ(view->to_application(), application);
      EXPECT_EQ(detect_format(encoded), FileFormat::application_package);
      // The size breakdown counts every byte once and nothing twice, each in the part whose root
      // field leads to it; a message of one segment (its segment count minus one leads it) has no
      // byte that no reader reads.
      const auto sizes = measure_package(encoded);
      ASSERT_TRUE(sizes.has_value()) << sizes.error().message();
      std::uint64_t total = sizes->not_read_bytes;
      for (const auto& part : sizes->parts) total += part.bytes;
      EXPECT_EQ(total, encoded.size());
      EXPECT_EQ(sizes->read_twice_bytes, 0U);
      EXPECT_EQ(sizes->parts, parts_under_the_root(encoded));
      if (encoded[0] == 0 && encoded[1] == 0) {
        EXPECT_EQ(sizes->not_read_bytes, 0U);
      }
    }
  }
}

TEST(ReaderEncodings, EveryReportReadsEqualInEveryEncoding) {
  const auto schema = capnp::Schema::from<profile_capnp::Profile>();
  for (const auto& [name, report] : reports()) {
    SCOPED_TRACE(name);
    const Bytes bytes = written(report);
    for (const auto& encoding : encodings()) {
      SCOPED_TRACE(encoding.name);
      const Bytes encoded = encoding.make(bytes, schema);
      const auto read = ProfileReport::read(encoded);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, report);
      EXPECT_EQ(detect_format(encoded), FileFormat::profile_report);
    }
  }
}

// An honest list of 65536 zero-size elements reads whatever the message's size.
TEST(ReaderEncodings, SixtyFiveThousandEmptyEntryPointsReadFromAFewWords) {
  const Application application = sample_with_empty_elements(1U << 16U);
  const Bytes encoded = testing_support::minimal(
      written(application), capnp::Schema::from<application_capnp::Application>());
  EXPECT_LT(encoded.size(), 256U);
  const auto read = Application::read(encoded);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, application);
}

// A list of entry points stored as 32-bit values, which readers take as entry points whose
// `command` is the value: the size breakdown follows the same walk, and puts the list's bytes under
// entry points.
TEST(ReaderEncodings, EntryPointsStoredAsNumbersAreMeasuredWhereTheReadersReadThem) {
  constexpr std::uint32_t count = 262144;
  const Bytes encoded = testing_support::canonical(testing_support::edited_package(
      testing_support::sample(), [&](application_capnp::Application::Builder root) {
        auto numbers = capnp::AnyStruct::Builder(std::move(root))
                           .getPointerSection()[7]
                           .initAs<capnp::List<std::uint32_t>>(count);
        for (std::uint32_t index = 0; index < count; ++index) numbers.set(index, index);
      }));
  const auto read = Application::read(encoded);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->entry_points.size(), count);
  EXPECT_EQ(read->entry_points.back().command, count - 1);
  const auto sizes = measure_package(encoded);
  ASSERT_TRUE(sizes.has_value()) << sizes.error().message();
  EXPECT_EQ(sizes->not_read_bytes, 0U);
  const auto entry_points = std::ranges::find(sizes->parts, "entry points", &PackagePart::name);
  ASSERT_NE(entry_points, sizes->parts.end());
  EXPECT_EQ(entry_points->bytes, std::uint64_t{4} * count);
}

// The minimal forms hold the small sections the generated records call for, so the tests above
// read them.
TEST(ReaderEncodings, TheMinimalFormsHaveTheSmallerSections) {
  const auto package_schema = capnp::Schema::from<application_capnp::Application>();
  struct Case {
    std::string name;
    Bytes minimal;
    std::function<testing_support::StructAt(const WireView&)> element;
    std::uint16_t data_words;
    std::uint16_t pointers;
  };
  const auto first_step = [](const WireView& view) {
    return view.element(view.element(view.root(), 9, 0), 0, 0);
  };
  const auto first_sample = [](const WireView& view) {
    return view.element(view.element(view.root(), 0, 0), 0, 0);
  };
  const Case cases[] = {
      {"steps of one data word",
       testing_support::minimal(written(sample_with_small_steps(14, 1)), package_schema),
       first_step, 1, 0},
      {"steps of two data words",
       testing_support::minimal(written(sample_with_small_steps(55, 2)), package_schema),
       first_step, 2, 0},
      {"empty entry points",
       testing_support::minimal(written(sample_with_empty_elements(100)), package_schema),
       [](const WireView& view) { return view.element(view.root(), 7, 0); }, 0, 0},
      {"samples without a step",
       testing_support::minimal(written(report_of_default_steps(10, true)),
                                capnp::Schema::from<profile_capnp::Profile>()),
       first_sample, 1, 0},
      {"empty samples",
       testing_support::minimal(written(report_of_default_steps(10, false)),
                                capnp::Schema::from<profile_capnp::Profile>()),
       first_sample, 0, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto element = each.element(WireView(each.minimal));
    EXPECT_EQ(element.data_words, each.data_words);
    EXPECT_EQ(element.pointers, each.pointers);
  }
}

}  // namespace
}  // namespace quv_package
