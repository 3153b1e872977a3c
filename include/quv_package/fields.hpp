// One field list per record (in declaration order) and one name list per record enumeration: what
// debug rendering, test printing, JSON, diffs and Python walk, so no record is described twice.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quv_package/describe.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"

namespace quv_package {

// One field of a record as its name and a pointer to member, so generic code can reach that member
// in any record of the type; `Member` is the member's declared type, whatever it is.
template <class Record, class Member>
struct Field {
  // The member's name as spelled in the record: the macro below takes it from the identifier
  // itself, so renaming a member renames its field in everything that walks these lists.
  std::string_view name;
  // Applied as `record.*member`; on a const record the result is a const reference, which is how
  // `for_each_field` passes constness on.
  Member Record::*member;
};

// A record counts as described only when its Describe specialization gives both a name and a field
// tuple; enumerations give `enumerants` instead, so `for_each_field` refuses them at compile time.
template <class T>
concept DescribedRecord = requires {
  Describe<T>::name;
  Describe<T>::fields;
};

// Calls `visit(name, member)` for each field of `record` in declaration order; `record` may be
// const or mutable, and `member` follows its constness.
template <class Record, class Visitor>
requires DescribedRecord<std::remove_const_t<Record>>
constexpr void for_each_field(Record& record, Visitor&& visit) {
  // The field tuple is expanded into a fold over the comma operator, which evaluates left to
  // right, so fields are visited in tuple order. `remove_const_t` is needed because Describe is
  // specialized for the unqualified record only. For a ProfileMetadata the visitor is called
  // twice: ("name", record.name), then ("value", record.value).
  std::apply([&](const auto&... field) { (visit(field.name, record.*(field.member)), ...); },
             Describe<std::remove_const_t<Record>>::fields);
}

// Whether `T` is a list field (`std::vector`), for code that walks records by their field lists.
template <class T>
struct is_vector : std::false_type {};
// Matches `std::vector<T>` with its default allocator only; a vector with another allocator reads
// as not a list.
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

namespace detail {

// Converts to any member type, so `Record{AnyMember{}...}` compiles exactly when the record has at
// least that many members. Never called; only used in unevaluated contexts.
struct AnyMember {
  // Declared but never defined, so any use outside an unevaluated operand fails to link. The
  // conversion template lets one value stand for a member of any type in brace initialization.
  template <class T>
  operator T() const;  // NOLINT(google-explicit-constructor)
};

// True when `Record` can be brace-initialized from sizeof...(I) AnyMember values; the index pack
// only sets how many, each `void(I)` discarding its index.
template <class Record, std::size_t... I>
constexpr bool initializable_from(std::index_sequence<I...>) {
  // An ill-formed initialization makes this requires expression false instead of failing the
  // build, which is what lets `member_count` probe ever larger counts.
  return requires {
    Record{(void(I), AnyMember{})...};
  };
}

// The number of members of the aggregate `Record`: the largest count of initializers it accepts.
template <class Record, std::size_t Count = 0>
constexpr std::size_t member_count() {
  // Aggregate initialization accepts fewer initializers than members, so counts are tried upward
  // from 1 until one is refused. A record of two members accepts one and two and refuses three, so
  // the recursion stops at Count 2 and returns 2.
  if constexpr (initializable_from<Record>(std::make_index_sequence<Count + 1>{})) {
    return member_count<Record, Count + 1>();
  } else {
    // The first refused count ends the recursion; a record that accepts no initializer at all
    // yields 0.
    return Count;
  }
}

// A field list that misses a member would silently leave it out of rendering, JSON and diffs.
template <class Record>
constexpr bool lists_every_member() {
  // Compares the tuple's element count with the probed member count, so adding a member to a
  // record without its Field here, or listing one field too many, fails the assertions below. Only
  // counts are compared, not which members are listed or in what order.
  return std::tuple_size_v<decltype(Describe<Record>::fields)> == member_count<Record>();
}

}  // namespace detail

// `decltype(Record::member)` gives the member's declared type and `#member` stringizes its name,
// so a field's name can never differ from the member it points to. The macro is undefined after
// the last Describe so it does not reach files that include this one.
#define QUV_PACKAGE_FIELD(Record, member)   \
  Field<Record, decltype(Record::member)> { \
#member, &Record::member                \
  }

// Pairs each StepKind value with its spelled name; the array's order is the order in which these
// names are listed.
template <>
struct Describe<StepKind> {
  static constexpr std::string_view name = "StepKind";
  // `std::array` deduces its element type and count from the braced list, so adding an enumerant
  // needs no size to be edited.
  static constexpr std::array enumerants{
      Enumerant<StepKind>{StepKind::Exchange, "Exchange"},
      Enumerant<StepKind>{StepKind::Compute, "Compute"},
      Enumerant<StepKind>{StepKind::Synchronization, "Synchronization"},
      Enumerant<StepKind>{StepKind::Idle, "Idle"},
  };
};

template <>
struct Describe<ExchangeActivityKind> {
  static constexpr std::string_view name = "ExchangeActivityKind";
  // Unlike the field lists, no assertion in this file checks an enumerant list against its
  // enumeration, so a new ExchangeActivityKind value must be added here by hand.
  static constexpr std::array enumerants{
      Enumerant<ExchangeActivityKind>{ExchangeActivityKind::Send, "Send"},
      Enumerant<ExchangeActivityKind>{ExchangeActivityKind::Receive, "Receive"},
      Enumerant<ExchangeActivityKind>{ExchangeActivityKind::PartnerBusy, "PartnerBusy"},
  };
};

template <>
struct Describe<ProfileMetadata> {
  static constexpr std::string_view name = "ProfileMetadata";
  // A tuple rather than an array, because each Field has its own Member type; class template
  // argument deduction takes those types from the macro's output. Fields follow the record's
  // declaration order.
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(ProfileMetadata, name),
      QUV_PACKAGE_FIELD(ProfileMetadata, value),
  };
};

template <>
struct Describe<ProfileExchangeActivity> {
  static constexpr std::string_view name = "ProfileExchangeActivity";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(ProfileExchangeActivity, fanout),
      QUV_PACKAGE_FIELD(ProfileExchangeActivity, paired),
      QUV_PACKAGE_FIELD(ProfileExchangeActivity, kind),
      QUV_PACKAGE_FIELD(ProfileExchangeActivity, start_cycle),
      QUV_PACKAGE_FIELD(ProfileExchangeActivity, end_cycle),
  };
};

template <>
struct Describe<ProfileStep> {
  static constexpr std::string_view name = "ProfileStep";
  // Nine fields; the assertion for ProfileStep below requires the record to have exactly nine
  // members.
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(ProfileStep, local_index),
      QUV_PACKAGE_FIELD(ProfileStep, phase),
      QUV_PACKAGE_FIELD(ProfileStep, epoch),
      QUV_PACKAGE_FIELD(ProfileStep, operation),
      QUV_PACKAGE_FIELD(ProfileStep, kind),
      QUV_PACKAGE_FIELD(ProfileStep, kernel),
      QUV_PACKAGE_FIELD(ProfileStep, metadata),
      QUV_PACKAGE_FIELD(ProfileStep, exchange_activities),
      QUV_PACKAGE_FIELD(ProfileStep, exchange_event_cycles),
  };
};

template <>
struct Describe<CycleSample> {
  static constexpr std::string_view name = "CycleSample";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(CycleSample, step),
      QUV_PACKAGE_FIELD(CycleSample, start_cycle),
      QUV_PACKAGE_FIELD(CycleSample, end_cycle),
  };
};

template <>
struct Describe<TileProfile> {
  static constexpr std::string_view name = "TileProfile";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(TileProfile, physical_tile),
      QUV_PACKAGE_FIELD(TileProfile, samples),
  };
};

template <>
struct Describe<ProfileReport> {
  static constexpr std::string_view name = "ProfileReport";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(ProfileReport, clock_hz),
      QUV_PACKAGE_FIELD(ProfileReport, tiles),
  };
};

template <>
struct Describe<Segment> {
  static constexpr std::string_view name = "Segment";
  // The order given here is the order in which every walker of this list meets Segment's fields,
  // so it must follow the record's declaration order.
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(Segment, address),
      QUV_PACKAGE_FIELD(Segment, memory_size),
      QUV_PACKAGE_FIELD(Segment, data),
      QUV_PACKAGE_FIELD(Segment, flags),
  };
};

template <>
struct Describe<TileImage> {
  static constexpr std::string_view name = "TileImage";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(TileImage, physical_tile),
      QUV_PACKAGE_FIELD(TileImage, entry_point),
      QUV_PACKAGE_FIELD(TileImage, command_address),
      QUV_PACKAGE_FIELD(TileImage, diagnostic_address),
      QUV_PACKAGE_FIELD(TileImage, segments),
  };
};

template <>
struct Describe<RegionSlice> {
  static constexpr std::string_view name = "RegionSlice";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(RegionSlice, tile),
      QUV_PACKAGE_FIELD(RegionSlice, tile_address),
      QUV_PACKAGE_FIELD(RegionSlice, file_offset),
      QUV_PACKAGE_FIELD(RegionSlice, size),
  };
};

template <>
struct Describe<Binding> {
  static constexpr std::string_view name = "Binding";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(Binding, name),
      QUV_PACKAGE_FIELD(Binding, dtype),
      QUV_PACKAGE_FIELD(Binding, shape),
      QUV_PACKAGE_FIELD(Binding, slices),
  };
};

template <>
struct Describe<HostPage> {
  static constexpr std::string_view name = "HostPage";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(HostPage, index),
      QUV_PACKAGE_FIELD(HostPage, size),
  };
};

template <>
struct Describe<HostSlice> {
  static constexpr std::string_view name = "HostSlice";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(HostSlice, page),
      QUV_PACKAGE_FIELD(HostSlice, page_offset),
      QUV_PACKAGE_FIELD(HostSlice, file_offset),
      QUV_PACKAGE_FIELD(HostSlice, size),
  };
};

template <>
struct Describe<HostCall> {
  static constexpr std::string_view name = "HostCall";
  // Eight fields, checked against HostCall's member count below like every other record here.
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(HostCall, name),
      QUV_PACKAGE_FIELD(HostCall, command),
      QUV_PACKAGE_FIELD(HostCall, phases),
      QUV_PACKAGE_FIELD(HostCall, inputs),
      QUV_PACKAGE_FIELD(HostCall, outputs),
      QUV_PACKAGE_FIELD(HostCall, invocations),
      QUV_PACKAGE_FIELD(HostCall, input_batch_ends),
      QUV_PACKAGE_FIELD(HostCall, output_batch_ends),
  };
};

template <>
struct Describe<HostExchange> {
  static constexpr std::string_view name = "HostExchange";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(HostExchange, startup_mark),
      QUV_PACKAGE_FIELD(HostExchange, command_page),
      QUV_PACKAGE_FIELD(HostExchange, command_offset),
      QUV_PACKAGE_FIELD(HostExchange, pages),
      QUV_PACKAGE_FIELD(HostExchange, attach_order),
      QUV_PACKAGE_FIELD(HostExchange, calls),
  };
};

template <>
struct Describe<EntryPoint> {
  static constexpr std::string_view name = "EntryPoint";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(EntryPoint, name),
      QUV_PACKAGE_FIELD(EntryPoint, command),
      QUV_PACKAGE_FIELD(EntryPoint, external_syncs),
  };
};

template <>
struct Describe<DeviceConfigWrite> {
  static constexpr std::string_view name = "DeviceConfigWrite";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(DeviceConfigWrite, offset),
      QUV_PACKAGE_FIELD(DeviceConfigWrite, value),
  };
};

template <>
struct Describe<TileProfilePlan> {
  static constexpr std::string_view name = "TileProfilePlan";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(TileProfilePlan, physical_tile),
      QUV_PACKAGE_FIELD(TileProfilePlan, steps),
  };
};

template <>
struct Describe<DebugSymbol> {
  static constexpr std::string_view name = "DebugSymbol";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(DebugSymbol, name),
      QUV_PACKAGE_FIELD(DebugSymbol, address),
  };
};

template <>
struct Describe<DebugRegion> {
  static constexpr std::string_view name = "DebugRegion";
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(DebugRegion, physical_tile),
      QUV_PACKAGE_FIELD(DebugRegion, address),
      QUV_PACKAGE_FIELD(DebugRegion, size),
      QUV_PACKAGE_FIELD(DebugRegion, name),
  };
};

template <>
struct Describe<Application> {
  static constexpr std::string_view name = "Application";
  // Eleven fields, the longest list; its assertion requires Application to have exactly eleven
  // members.
  static constexpr std::tuple fields{
      QUV_PACKAGE_FIELD(Application, compiler_version),
      QUV_PACKAGE_FIELD(Application, tiles),
      QUV_PACKAGE_FIELD(Application, inputs),
      QUV_PACKAGE_FIELD(Application, outputs),
      QUV_PACKAGE_FIELD(Application, weights),
      QUV_PACKAGE_FIELD(Application, host_exchange),
      QUV_PACKAGE_FIELD(Application, entry_points),
      QUV_PACKAGE_FIELD(Application, device_config_writes),
      QUV_PACKAGE_FIELD(Application, profile_tiles),
      QUV_PACKAGE_FIELD(Application, debug_symbols),
      QUV_PACKAGE_FIELD(Application, debug_regions),
  };
};

#undef QUV_PACKAGE_FIELD

// Each assertion runs the member-count probe for one record at compile time. A record with a field
// list but no line here goes unchecked, so a new Describe needs its own assertion; there are
// twenty, one for each field list above.
static_assert(detail::lists_every_member<ProfileMetadata>());
static_assert(detail::lists_every_member<ProfileExchangeActivity>());
static_assert(detail::lists_every_member<ProfileStep>());
static_assert(detail::lists_every_member<CycleSample>());
static_assert(detail::lists_every_member<TileProfile>());
static_assert(detail::lists_every_member<ProfileReport>());
static_assert(detail::lists_every_member<Segment>());
static_assert(detail::lists_every_member<TileImage>());
static_assert(detail::lists_every_member<RegionSlice>());
static_assert(detail::lists_every_member<Binding>());
static_assert(detail::lists_every_member<HostPage>());
static_assert(detail::lists_every_member<HostSlice>());
static_assert(detail::lists_every_member<HostCall>());
static_assert(detail::lists_every_member<HostExchange>());
static_assert(detail::lists_every_member<EntryPoint>());
static_assert(detail::lists_every_member<DeviceConfigWrite>());
static_assert(detail::lists_every_member<TileProfilePlan>());
static_assert(detail::lists_every_member<DebugSymbol>());
static_assert(detail::lists_every_member<DebugRegion>());
// Application comes last, as in the field lists above; a failing assertion names the record whose
// list and members differ in count.
static_assert(detail::lists_every_member<Application>());

}  // namespace quv_package
