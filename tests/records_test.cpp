// Records: defaults, structural equality, deep copies and the debug rendering.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package {
namespace {

using testing_support::sample;

TEST(Records, DefaultsAreAsDocumented) {
  const Application application;
  // A default-constructed Application carries the compiler version "0.1.0" rather than an empty
  // string.
  EXPECT_EQ(application.compiler_version, "0.1.0");
  EXPECT_TRUE(application.tiles.empty());
  EXPECT_EQ(application.host_exchange, HostExchange{});
  // Equality is structural, so two defaults compare equal.
  EXPECT_EQ(application, Application{});

  Application unnamed;
  unnamed.compiler_version.clear();
  // Clearing one string field is enough to make the records unequal, so that field takes part in
  // the comparison.
  EXPECT_NE(unnamed, application);

  const HostExchange exchange;
  // Every field of a default HostExchange is spelled out here as zero or empty.
  EXPECT_EQ(exchange, (HostExchange{.startup_mark = 0,
                                    .command_page = 0,
                                    .command_offset = 0,
                                    .pages = {},
                                    .attach_order = {},
                                    .calls = {}}));
  // A default HostCall counts one invocation, not zero.
  EXPECT_EQ(HostCall{}.invocations, 1U);
}

TEST(Records, EnumerationsConvertFromCheckedNumbers) {
  struct Case {
    std::uint16_t value;
    bool step_defined;
    bool activity_defined;
  };
  // These values locate the ends of the two ranges: 3 is accepted as a step kind but rejected as
  // an exchange activity kind, and 4 is rejected by both.
  for (const Case& c : {Case{0, true, true}, Case{2, true, true}, Case{3, true, false},
                        Case{4, false, false}, Case{65535, false, false}}) {
    SCOPED_TRACE(c.value);
    const auto step = step_kind_from(c.value);
    const auto activity = exchange_activity_kind_from(c.value);
    ASSERT_EQ(step.has_value(), c.step_defined);
    ASSERT_EQ(activity.has_value(), c.activity_defined);
    if (step) {
      // An accepted value converts back to the same number.
      EXPECT_EQ(static_cast<std::uint16_t>(*step), c.value);
    } else {
      // A rejected value is carried unchanged inside the NotInSchema error.
      EXPECT_EQ(step.error(), NotInSchema{c.value});
    }
    if (!activity) {
      EXPECT_EQ(activity.error(), NotInSchema{c.value});
    }
  }
}

TEST(DebugRendering, RecordsRenderFieldsInDeclarationOrder) {
  struct Case {
    std::string rendered;
    std::string expected;
  };
  // Records print as "Name { field: value, ... }" with fields in declaration order. Nested records
  // and lists print recursively, and strings print quoted with quote, newline and backslash
  // escaped.
  const Case cases[] = {
      {debug_string(DeviceConfigWrite{.offset = 4, .value = 1}),
       "DeviceConfigWrite { offset: 4, value: 1 }"},
      {debug_string(sample().tiles[0]),
       "TileImage { physical_tile: 0, entry_point: 311296, command_address: 311552, "
       "diagnostic_address: 311808, segments: [Segment { address: 311296, memory_size: 8, "
       "data: [1, 2, 3, 4], flags: 5 }] }"},
      {debug_string(DebugSymbol{.name = "say \"hi\"\n\\", .address = 0}),
       R"(DebugSymbol { name: "say \"hi\"\n\\", address: 0 })"},
      {debug_string(ProfileExchangeActivity{.fanout = 2,
                                            .paired = true,
                                            .kind = ExchangeActivityKind::PartnerBusy,
                                            .start_cycle = 1,
                                            .end_cycle = 3}),
       "ProfileExchangeActivity { fanout: 2, paired: true, kind: PartnerBusy, start_cycle: 1, "
       "end_cycle: 3 }"},
      {debug_string(StepKind::Synchronization), "Synchronization"},
      {debug_string(static_cast<StepKind>(9)), "9"},
      {debug_string(Application{}),
       "Application { compiler_version: \"0.1.0\", tiles: [], inputs: [], outputs: [], "
       "weights: [], host_exchange: HostExchange { startup_mark: 0, command_page: 0, "
       "command_offset: 0, pages: [], attach_order: [], calls: [] }, entry_points: [], "
       "device_config_writes: [], profile_tiles: [], debug_symbols: [], debug_regions: [] }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rendered, c.expected);
  }
}

TEST(DebugRendering, ErrorsRenderKindAndPayload) {
  struct Case {
    PackageError error;
    std::string expected;
  };
  // Each error prints as its kind followed by its payload in parentheses. The optional error_len
  // prints as Some(n) or None.
  const Case cases[] = {
      {PackageError::invalid("application has no tiles"), R"(Invalid("application has no tiles"))"},
      {PackageError::schema_enum(NotInSchema{4}), "SchemaEnum(NotInSchema(4))"},
      {PackageError::utf8(Utf8Error{.valid_up_to = 3, .error_len = 1}),
       "Utf8(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
      {PackageError::utf8(Utf8Error{.valid_up_to = 0, .error_len = std::nullopt}),
       "Utf8(Utf8Error { valid_up_to: 0, error_len: None })"},
      {PackageError::capnp(CapnpError{CapnpError::Kind::Failed, "Message ends prematurely."}),
       R"(Capnp(Error { kind: Failed, description: "Message ends prematurely." }))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.debug_string(), c.expected);
    // gtest's printer gives the same text as debug_string, so assertion failures show errors in
    // this form.
    EXPECT_EQ(testing::PrintToString(c.error), c.expected);
  }
  const auto invalid = PackageError::invalid("application has no tiles");
  EXPECT_EQ(invalid.kind(), PackageError::Kind::Invalid);
  EXPECT_EQ(invalid.invalid_message(), "application has no tiles");
  // For any kind other than Invalid, invalid_message returns an empty string.
  EXPECT_EQ(PackageError::schema_enum(NotInSchema{4}).invalid_message(), "");
}

// One sentence for users: the path first, then what happened in the library's words; the
// platform's description stays in the debug form.
TEST(ErrorMessages, SayWhereAndWhatInOneSentence) {
  // Steps are applied from the innermost out. A step starting with '[' is read as an element
  // index, with stoul stopping at ']'. For example, {"name", "[0]", "inputs"} builds the path
  // inputs[0].name.
  const auto at = [](PackageError error, std::vector<std::string> steps) {
    // Steps from the innermost out, as a failure leaves each level.
    for (const auto& step : steps) {
      if (step.starts_with('[')) {
        error.in_element(std::stoul(step.substr(1)));
      } else {
        error.in_field(step);
      }
    }
    return error;
  };
  // This pairs the damage the walk found with a platform error whose description may not match it.
  const auto damaged = [](MessageDamage damage, std::string description) {
    return PackageError::damaged(damage, CapnpError{CapnpError::Kind::Failed, description});
  };
  struct Case {
    PackageError error;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {at(PackageError::utf8({.valid_up_to = 2, .error_len = 1}), {"name", "[0]", "inputs"}),
       "inputs[0].name", "inputs[0].name: invalid utf-8 sequence of 1 byte from index 2"},
      {PackageError::utf8({.valid_up_to = 0, .error_len = 3}), "",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {at(PackageError::utf8({.valid_up_to = 4, .error_len = std::nullopt}), {"[3]"}), "[3]",
       "[3]: incomplete utf-8 byte sequence from index 4"},
      {at(PackageError::schema_enum({9}), {"kind", "[7]", "steps", "[0]", "profile_tiles"}),
       "profile_tiles[0].steps[7].kind",
       "profile_tiles[0].steps[7].kind: enumerant 9 is not in the schema"},
      {at(damaged(MessageDamage::pointer_outside, "Message contains out-of-bounds list pointer."),
          {"segments", "[3]", "tiles"}),
       "tiles[3].segments", "tiles[3].segments: a pointer points outside the message"},
      // The sentence follows the damage the walk found, whatever the platform said.
      {damaged(MessageDamage::wrong_kind, "Message contains text that is not NUL-terminated."), "",
       "a pointer holds the wrong kind of value"},
      {damaged(MessageDamage::text_unterminated, ""), "", "a text lacks its terminating zero"},
      {damaged(MessageDamage::far_pointer, "Message contains far pointer to unknown segment."), "",
       "a far pointer is malformed"},
      {damaged(MessageDamage::elements_overrun, "INLINE_COMPOSITE list's elements overrun."), "",
       "a list's elements run past its end"},
      {damaged(MessageDamage::malformed_pointer, "Something the platform never said."), "",
       "a pointer is malformed"},
      {PackageError::capnp(CapnpError{CapnpError::Kind::Failed, "the input is empty"}), "",
       "the input is empty"},
      {PackageError::invalid("application has no tiles"), "", "application has no tiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The path is empty when no step was added, and then the message carries no "path: " prefix.
    EXPECT_EQ(c.error.path(), c.path);
    EXPECT_EQ(c.error.message(), c.message);
  }
  EXPECT_EQ(damaged(MessageDamage::pointer_outside, "Message contains out-of-bounds list pointer.")
                .debug_string(),
            R"(Capnp(Error { kind: Failed, description: "Message contains out-of-bounds list )"
            R"(pointer." }))");
}

// A record whose field list forgets a member, to show that the check every record passes in
// fields.hpp would catch it, whatever the member's type.
struct ForgetfulRecord {
  // Only this member is listed in the Describe specialization below. The other three cover text, a
  // list and a nested record.
  std::uint32_t counted = 0;
  std::string forgotten_text{};
  std::vector<Segment> forgotten_list{};
  HostExchange forgotten_record{};
};

}  // namespace

template <>
struct Describe<ForgetfulRecord> {
  static constexpr std::string_view name = "ForgetfulRecord";
  static constexpr std::tuple fields{
      Field<ForgetfulRecord, std::uint32_t>{"counted", &ForgetfulRecord::counted}};
};

// member_count counts all four data members, whatever the field list declares.
static_assert(detail::member_count<ForgetfulRecord>() == 4);
// Three members are missing from the fields tuple, so the check is false.
static_assert(!detail::lists_every_member<ForgetfulRecord>());
// Eleven members match the eleven fields printed by the default Application rendering above.
static_assert(detail::member_count<Application>() == 11);
static_assert(detail::member_count<CycleSample>() == 3);

}  // namespace quv_package
