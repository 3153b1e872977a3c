#include "codec/encoded_size.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quv_package/application.capnp.h"
#include "quv_package/fields.hpp"
#include "quv_package/profile.capnp.h"
#include "support/checked_math.hpp"
#include "validation/utf8.hpp"
#include "wire/struct_sizes.hpp"

namespace quv_package::detail {
namespace {

namespace app = application_capnp;
namespace prof = profile_capnp;

// The struct each record is stored as, which fixes the words its data and pointer sections take.
template <class Record>
struct WireStruct;
template <>
struct WireStruct<Application> {
  using type = app::Application;
};
template <>
struct WireStruct<HostExchange> {
  using type = app::HostExchange;
};
template <>
struct WireStruct<ProfileReport> {
  using type = prof::Profile;
};
template <>
struct WireStruct<TileImage> {
  using type = app::TileImage;
};
template <>
struct WireStruct<Segment> {
  using type = app::Segment;
};
template <>
struct WireStruct<Binding> {
  using type = app::Binding;
};
template <>
struct WireStruct<RegionSlice> {
  using type = app::RegionSlice;
};
template <>
struct WireStruct<HostPage> {
  using type = app::HostPage;
};
template <>
struct WireStruct<HostSlice> {
  using type = app::HostSlice;
};
template <>
struct WireStruct<HostCall> {
  using type = app::HostCall;
};
template <>
struct WireStruct<EntryPoint> {
  using type = app::EntryPoint;
};
template <>
struct WireStruct<DeviceConfigWrite> {
  using type = app::DeviceConfigWrite;
};
template <>
struct WireStruct<TileProfilePlan> {
  using type = app::TileProfilePlan;
};
template <>
struct WireStruct<DebugSymbol> {
  using type = app::DebugSymbol;
};
template <>
struct WireStruct<DebugRegion> {
  using type = app::DebugRegion;
};
template <>
struct WireStruct<ProfileStep> {
  using type = prof::ProfileStep;
};
template <>
struct WireStruct<ProfileMetadata> {
  using type = prof::MetadataEntry;
};
template <>
struct WireStruct<ProfileExchangeActivity> {
  using type = prof::ExchangeActivity;
};
template <>
struct WireStruct<TileProfile> {
  using type = prof::TileProfile;
};
template <>
struct WireStruct<CycleSample> {
  using type = prof::CycleSample;
};

template <class Record>
std::uint64_t record_words() {
  return wire::struct_words<typename WireStruct<Record>::type>();
}

template <class Record, class Member>
constexpr bool is_number_field(const Field<Record, Member>& /*field*/) {
  return std::is_arithmetic_v<Member>;
}

// Elements of a record made of numbers alone take nothing beyond their sections and hold nothing
// to check, so a list of them is sized without visiting its elements.
template <DescribedRecord Record>
constexpr bool numbers_only = std::apply(
    [](const auto&... field) { return (is_number_field(field) && ...); }, Describe<Record>::fields);

// Whether the enumerants are 0, 1, 2, ... in declaration order, as the schema numbers them.
template <DescribedEnum Enum>
constexpr bool numbered_from_zero = [] {
  for (std::size_t index = 0; index < Describe<Enum>::enumerants.size(); ++index) {
    if (std::to_underlying(Describe<Enum>::enumerants[index].value) != index) return false;
  }
  return true;
}();

// Whether `value` is an enumerant: one comparison, every step and activity of a profile has one.
template <DescribedEnum Enum>
constexpr bool is_enumerant(Enum value) {
  static_assert(numbered_from_zero<Enum>, "the range check needs enumerants numbered from zero");
  return std::to_underlying(value) < Describe<Enum>::enumerants.size();
}

template <DescribedEnum Enum>
constexpr std::string_view enumeration_noun() {
  if constexpr (std::is_same_v<Enum, StepKind>) {
    return "a step kind";
  } else {
    static_assert(std::is_same_v<Enum, ExchangeActivityKind>);
    return "an exchange activity kind";
  }
}

// Where a field lies: a chain of field names and list positions kept on the stack and rendered
// only when a field is refused, for example tiles[0].segments[1].data.
struct Path {
  const Path* parent = nullptr;
  std::string_view field;  // empty for a list element
  std::size_t index = 0;

  [[nodiscard]] Path member(std::string_view name) const { return Path{this, name, 0}; }
  [[nodiscard]] Path element(std::size_t position) const { return Path{this, {}, position}; }
};

// No place at all: the first walk only decides whether the record is accepted, and a refused
// record is walked again with paths to name the field.
struct Nowhere {
  [[nodiscard]] Nowhere member(std::string_view /*name*/) const { return {}; }
  [[nodiscard]] Nowhere element(std::size_t /*position*/) const { return {}; }
};

void append_path(std::string& out, const Path& path) {
  if (path.parent == nullptr) return;  // the record being walked
  append_path(out, *path.parent);
  if (path.field.empty()) {
    fmt::format_to(std::back_inserter(out), "[{}]", path.index);
    return;
  }
  if (path.parent->parent != nullptr) out += '.';
  out += path.field;
}

// Walks a record through its field list, adding up the words each field takes outside its
// struct's sections and checking every text, byte array, list and enumerant. Every `visit`
// returns false once a field is refused. `Place` is `Path` to keep the refusal, `Nowhere` to only
// note it.
template <class Place>
class Walker {
 public:
  explicit Walker(EncodingCheck check)
      : check_(check), checked_text_length_(check.texts ? 0 : check.max_units) {}

  // The root pointer, the root struct, its fields and `extra_words` the writer adds to them; false
  // once a field is refused.
  template <DescribedRecord Record>
  [[nodiscard]] bool root(const Record& record, std::uint64_t extra_words) {
    words_ = 1 + record_words<Record>() + extra_words;
    return fields(record, Place{});
  }

  [[nodiscard]] std::uint64_t words() const noexcept { return words_; }

  // The refusal, once `root` returned false with paths kept.
  [[nodiscard]] PackageError refusal() && { return std::move(*refusal_); }

 private:
  template <DescribedRecord Record>
  bool fields(const Record& record, const Place& place) {
    bool accepted = true;
    for_each_field(record, [&](std::string_view name, const auto& member) {
      accepted = accepted && visit(member, place.member(name));
    });
    return accepted;
  }

  // A segment: its data's length from the records or from `check_.segments`, taken in the order
  // in which the walk meets the segments, which is the order in which the builder allocates: the
  // word the data begins at is recorded there.
  bool fields(const Segment& segment, const Place& place) {
    if (check_.segments == nullptr) return bytes(segment.data.size(), place.member("data"));
    const std::size_t index = next_segment_++;
    check_.segments->place(index, words_);
    return bytes(check_.segments->length(index), place.member("data"));
  }

  // Texts are most of what a metadata-heavy record holds: the common case is one comparison, and
  // the checks that may refuse go out of line.
  bool visit(const std::string& text, const Place& place) {
    if (text.size() >= checked_text_length_) return checked_text(text, place);
    words_ += text_words(text.size());
    return true;
  }

  bool checked_text(const std::string& text, const Place& place) {
    if (text.size() >= check_.max_units) {
      return too_long(place, text.size(), "bytes", check_.max_units - 1);
    }
    if (const auto utf8 = check_utf8(text); !utf8) {
      return refuse(place, [&] {
        return fmt::format("is not valid utf-8: invalid byte sequence at byte {}",
                           utf8.error().valid_up_to);
      });
    }
    words_ += text_words(text.size());
    return true;
  }

  template <class Number>
  requires std::is_arithmetic_v<Number>
  bool visit(const Number& /*number*/, const Place& /*place*/) { return true; }

  template <DescribedEnum Enum>
  bool visit(const Enum& value, const Place& place) {
    if (is_enumerant(value)) return true;
    return refuse(place, [&] {
      return fmt::format("is not {}: {}", enumeration_noun<Enum>(), std::to_underlying(value));
    });
  }

  template <class Number>
  requires std::is_arithmetic_v<Number>
  bool visit(const std::vector<Number>& numbers, const Place& place) {
    static_assert(sizeof(Number) > 1, "byte arrays are segment data, sized by `fields`");
    if (numbers.size() > check_.max_units) {
      return too_long(place, numbers.size(), "elements", check_.max_units);
    }
    words_ += (numbers.size() * sizeof(Number) + 7) / 8;
    return true;
  }

  bool bytes(std::size_t length, const Place& place) {
    if (length > check_.max_units) return too_long(place, length, "bytes", check_.max_units);
    words_ += (length + 7) / 8;
    return true;
  }

  // A struct list: its tag word, the elements' sections, and what each element holds beyond them.
  template <DescribedRecord Record>
  bool visit(const std::vector<Record>& elements, const Place& place) {
    const std::uint64_t element_words = record_words<Record>();
    const auto words = checked_mul(std::uint64_t{elements.size()}, element_words);
    if (!words || *words > check_.max_units) {
      return refuse(place, [&] {
        return fmt::format("is too long: {} elements of {} words, at most {} words",
                           elements.size(), element_words, check_.max_units);
      });
    }
    words_ += 1 + *words;
    if constexpr (!numbers_only<Record>) {
      for (std::size_t position = 0; position < elements.size(); ++position) {
        if (!fields(elements[position], place.element(position))) return false;
      }
    }
    return true;
  }

  // A struct field of its own, such as a host exchange or the step of a cycle sample.
  template <DescribedRecord Record>
  bool visit(const Record& record, const Place& place) {
    words_ += record_words<Record>();
    return fields(record, place);
  }

  template <class Problem>
  bool refuse(const Place& place, Problem&& problem) {
    if constexpr (std::is_same_v<Place, Path>) {
      std::string message;
      append_path(message, place);
      message += ' ';
      message += problem();
      refusal_ = PackageError::invalid(std::move(message));
    }
    return false;
  }

  bool too_long(const Place& place, std::size_t length, std::string_view unit,
                std::uint64_t limit) {
    return refuse(
        place, [&] { return fmt::format("is too long: {} {}, at most {}", length, unit, limit); });
  }

  EncodingCheck check_;
  // Texts this long or longer are checked out of line: all of them when UTF-8 is checked.
  std::uint64_t checked_text_length_;
  std::size_t next_segment_ = 0;
  std::uint64_t words_ = 0;
  std::optional<PackageError> refusal_;
};

template <DescribedRecord Record>
std::expected<std::uint64_t, PackageError> walk(const Record& record, EncodingCheck check,
                                                std::uint64_t extra_words) {
  if (Walker<Nowhere> deciding(check); deciding.root(record, extra_words)) {
    return deciding.words();
  }
  // Refused: the walk that keeps paths checks the same and has the last word, naming the field.
  Walker<Path> naming(check);
  if (!naming.root(record, extra_words)) return std::unexpected(std::move(naming).refusal());
  return naming.words();
}

}  // namespace

std::expected<std::uint64_t, PackageError> encoded_words(const Application& application,
                                                         EncodingCheck check) {
  // The header's target is the one text the writer adds to the record's own.
  return walk(application, check, text_words(package_target.size()));
}

std::expected<std::uint64_t, PackageError> encoded_words(const ProfileReport& report,
                                                         EncodingCheck check) {
  return walk(report, check, 0);
}

}  // namespace quv_package::detail
