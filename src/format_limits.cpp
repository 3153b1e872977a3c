#include "format_limits.hpp"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "checked_math.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/fields.hpp"
#include "quv_package/profile.capnp.h"
#include "utf8.hpp"

namespace quv_package::detail {
namespace {

namespace app = application_capnp;
namespace prof = profile_capnp;

using Result = std::expected<void, PackageError>;

// The struct each record is stored as when it is a list element, which fixes the words one
// element takes.
template <class Record>
struct WireStruct;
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
constexpr std::uint64_t words_per_element = WireStruct<Record>::type::_capnpPrivate::dataWordSize +
                                            WireStruct<Record>::type::_capnpPrivate::pointerCount;

// Where a checked field lies: a chain of field names and list positions kept on the stack and
// rendered only when a check fails, for example tiles[0].segments[1].data.
struct Path {
  const Path* parent = nullptr;
  std::string_view field;  // empty for a list element
  std::size_t index = 0;

  [[nodiscard]] Path member(std::string_view name) const { return Path{this, name, 0}; }
  [[nodiscard]] Path element(std::size_t position) const { return Path{this, {}, position}; }
};

void append_path(std::string& out, const Path& path) {
  if (path.parent == nullptr) return;  // the record being checked
  append_path(out, *path.parent);
  if (path.field.empty()) {
    fmt::format_to(std::back_inserter(out), "[{}]", path.index);
    return;
  }
  if (path.parent->parent != nullptr) out += '.';
  out += path.field;
}

// Walks a record through its field list and checks every text, byte array and list.
class Checker {
 public:
  explicit Checker(std::uint64_t max_units) : max_units_(max_units) {}

  // A text occupies one byte more than its length: the terminating zero. A text that is not
  // UTF-8 is refused too: the readers would refuse the package it ends up in.
  [[nodiscard]] Result check(const std::string& text, const Path& path) const {
    if (text.size() >= max_units_) return too_long(path, text.size(), "bytes", max_units_ - 1);
    if (const auto utf8 = check_utf8(text); !utf8) {
      return fail(path, fmt::format("is not valid utf-8: invalid byte sequence at byte {}",
                                    utf8.error().valid_up_to));
    }
    return {};
  }

  template <class Number>
  requires std::is_arithmetic_v<Number> || std::is_enum_v<Number>
  [[nodiscard]] Result check(const Number&, const Path&) const { return {}; }

  template <class Number>
  requires std::is_arithmetic_v<Number>
  [[nodiscard]] Result check(const std::vector<Number>& numbers, const Path& path) const {
    if (numbers.size() <= max_units_) return {};
    return too_long(path, numbers.size(), sizeof(Number) == 1 ? "bytes" : "elements", max_units_);
  }

  template <DescribedRecord Record>
  [[nodiscard]] Result check(const std::vector<Record>& elements, const Path& path) const {
    const auto words = checked_mul(std::uint64_t{elements.size()}, words_per_element<Record>);
    if (!words || *words > max_units_) {
      return fail(path, fmt::format("is too long: {} elements of {} words, at most {} words",
                                    elements.size(), words_per_element<Record>, max_units_));
    }
    for (std::size_t position = 0; position < elements.size(); ++position) {
      if (auto checked = check(elements[position], path.element(position)); !checked) {
        return checked;
      }
    }
    return {};
  }

  template <DescribedRecord Record>
  [[nodiscard]] Result check(const Record& record, const Path& path) const {
    Result result;
    for_each_field(record, [&](std::string_view name, const auto& member) {
      if (!result) return;
      // Assigned only on failure: assigning every success costs as much as the checks.
      if (auto checked = check(member, path.member(name)); !checked) result = std::move(checked);
    });
    return result;
  }

 private:
  static std::unexpected<PackageError> fail(const Path& path, std::string_view problem) {
    std::string message;
    append_path(message, path);
    message += ' ';
    message += problem;
    return std::unexpected(PackageError::invalid(std::move(message)));
  }

  static std::unexpected<PackageError> too_long(const Path& path, std::size_t length,
                                                std::string_view unit, std::uint64_t limit) {
    return fail(path, fmt::format("is too long: {} {}, at most {}", length, unit, limit));
  }

  std::uint64_t max_units_;
};

}  // namespace

std::expected<void, PackageError> FormatLimits::check(const Application& application) const {
  return Checker(max_units_).check(application, Path{});
}

std::expected<void, PackageError> FormatLimits::check(const ProfileReport& report) const {
  return Checker(max_units_).check(report, Path{});
}

}  // namespace quv_package::detail
