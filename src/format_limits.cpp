#include "format_limits.hpp"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "checked_math.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/profile.capnp.h"

namespace quv_package::detail {
namespace {

namespace app = application_capnp;
namespace prof = profile_capnp;

using Result = std::expected<void, PackageError>;

// Where a checked field lies: a chain of field names and list positions kept on the stack and
// rendered only when a check fails, for example tiles[0].segments[1].data.
struct Path {
  const Path* parent = nullptr;
  std::string_view field;  // empty for a list element
  std::size_t index = 0;

  [[nodiscard]] static Path top(std::string_view name) { return Path{nullptr, name, 0}; }
  [[nodiscard]] Path member(std::string_view name) const { return Path{this, name, 0}; }
  [[nodiscard]] Path element(std::size_t position) const { return Path{this, {}, position}; }
};

void append_path(std::string& out, const Path& path) {
  if (path.parent != nullptr) append_path(out, *path.parent);
  if (path.field.empty()) {
    fmt::format_to(std::back_inserter(out), "[{}]", path.index);
    return;
  }
  if (path.parent != nullptr) out += '.';
  out += path.field;
}

class Checker {
 public:
  explicit Checker(std::uint64_t max_units) : max_units_(max_units) {}

  // A text occupies one byte more than its length: the terminating zero.
  [[nodiscard]] Result text(const std::string& text, const Path& path) const {
    if (text.size() < max_units_) return {};
    return too_long(path, text.size(), "bytes", max_units_ - 1);
  }

  [[nodiscard]] Result data(const std::vector<std::uint8_t>& data, const Path& path) const {
    if (data.size() <= max_units_) return {};
    return too_long(path, data.size(), "bytes", max_units_);
  }

  [[nodiscard]] Result numbers(const std::vector<std::uint32_t>& numbers, const Path& path) const {
    if (numbers.size() <= max_units_) return {};
    return too_long(path, numbers.size(), "elements", max_units_);
  }

  // Checks the length of a list of `Struct` elements, then each element with `check_element`.
  template <class Struct, class Element, class CheckElement>
  [[nodiscard]] Result structs(const std::vector<Element>& elements, const Path& path,
                               CheckElement&& check_element) const {
    constexpr std::uint64_t words_per_element =
        Struct::_capnpPrivate::dataWordSize + Struct::_capnpPrivate::pointerCount;
    const auto words = checked_mul(std::uint64_t{elements.size()}, words_per_element);
    if (!words || *words > max_units_) {
      return fail(path, fmt::format("{} elements of {} words, at most {} words", elements.size(),
                                    words_per_element, max_units_));
    }
    for (std::size_t position = 0; position < elements.size(); ++position) {
      if (auto checked = check_element(elements[position], path.element(position)); !checked) {
        return checked;
      }
    }
    return {};
  }

  template <class Struct, class Element>
  [[nodiscard]] Result structs(const std::vector<Element>& elements, const Path& path) const {
    return structs<Struct>(elements, path, [](const Element&, const Path&) { return Result{}; });
  }

 private:
  static std::unexpected<PackageError> fail(const Path& path, std::string_view length) {
    std::string message;
    append_path(message, path);
    message += " is too long: ";
    message += length;
    return std::unexpected(PackageError::invalid(std::move(message)));
  }

  static std::unexpected<PackageError> too_long(const Path& path, std::size_t length,
                                                std::string_view unit, std::uint64_t limit) {
    return fail(path, fmt::format("{} {}, at most {}", length, unit, limit));
  }

  std::uint64_t max_units_;
};

Result check_step(const Checker& checker, const ProfileStep& step, const Path& path) {
  if (auto checked = checker.text(step.operation, path.member("operation")); !checked) {
    return checked;
  }
  if (auto checked = checker.text(step.kernel, path.member("kernel")); !checked) return checked;
  auto check_entry = [&](const ProfileMetadata& entry, const Path& entry_path) -> Result {
    if (auto checked = checker.text(entry.name, entry_path.member("name")); !checked) {
      return checked;
    }
    return checker.text(entry.value, entry_path.member("value"));
  };
  if (auto checked =
          checker.structs<prof::MetadataEntry>(step.metadata, path.member("metadata"), check_entry);
      !checked) {
    return checked;
  }
  return checker.structs<prof::ExchangeActivity>(step.exchange_activities,
                                                 path.member("exchange_activities"));
}

Result check_tiles(const Checker& checker, const std::vector<TileImage>& tiles, const Path& path) {
  return checker.structs<app::TileImage>(tiles, path, [&](const TileImage& tile, const Path& at) {
    return checker.structs<app::Segment>(tile.segments, at.member("segments"),
                                         [&](const Segment& segment, const Path& segment_path) {
                                           return checker.data(segment.data,
                                                               segment_path.member("data"));
                                         });
  });
}

Result check_bindings(const Checker& checker, const std::vector<Binding>& bindings,
                      const Path& path) {
  return checker.structs<app::Binding>(
      bindings, path, [&](const Binding& binding, const Path& at) -> Result {
        if (auto checked = checker.text(binding.name, at.member("name")); !checked) return checked;
        if (auto checked = checker.text(binding.dtype, at.member("dtype")); !checked)
          return checked;
        if (auto checked = checker.numbers(binding.shape, at.member("shape")); !checked)
          return checked;
        return checker.structs<app::RegionSlice>(binding.slices, at.member("slices"));
      });
}

Result check_host_call(const Checker& checker, const HostCall& call, const Path& path) {
  if (auto checked = checker.text(call.name, path.member("name")); !checked) return checked;
  if (auto checked = checker.structs<app::HostSlice>(call.inputs, path.member("inputs"));
      !checked) {
    return checked;
  }
  if (auto checked = checker.structs<app::HostSlice>(call.outputs, path.member("outputs"));
      !checked) {
    return checked;
  }
  if (auto checked = checker.numbers(call.input_batch_ends, path.member("input_batch_ends"));
      !checked) {
    return checked;
  }
  return checker.numbers(call.output_batch_ends, path.member("output_batch_ends"));
}

Result check_host_exchange(const Checker& checker, const HostExchange& host_exchange,
                           const Path& path) {
  if (auto checked = checker.structs<app::HostPage>(host_exchange.pages, path.member("pages"));
      !checked) {
    return checked;
  }
  if (auto checked = checker.numbers(host_exchange.attach_order, path.member("attach_order"));
      !checked) {
    return checked;
  }
  return checker.structs<app::HostCall>(
      host_exchange.calls, path.member("calls"),
      [&](const HostCall& call, const Path& at) { return check_host_call(checker, call, at); });
}

Result check_profile_tiles(const Checker& checker, const std::vector<TileProfilePlan>& plans,
                           const Path& path) {
  return checker.structs<app::TileProfilePlan>(
      plans, path, [&](const TileProfilePlan& plan, const Path& at) {
        return checker.structs<prof::ProfileStep>(
            plan.steps, at.member("steps"), [&](const ProfileStep& step, const Path& step_path) {
              return check_step(checker, step, step_path);
            });
      });
}

Result check_debug_map(const Checker& checker, const Application& application) {
  if (auto checked =
          checker.structs<app::DebugSymbol>(application.debug_symbols, Path::top("debug_symbols"),
                                            [&](const DebugSymbol& symbol, const Path& at) {
                                              return checker.text(symbol.name, at.member("name"));
                                            });
      !checked) {
    return checked;
  }
  return checker.structs<app::DebugRegion>(application.debug_regions, Path::top("debug_regions"),
                                           [&](const DebugRegion& region, const Path& at) {
                                             return checker.text(region.name, at.member("name"));
                                           });
}

}  // namespace

std::expected<void, PackageError> FormatLimits::check(const Application& application) const {
  const Checker checker(max_units_);
  if (auto checked = checker.text(application.compiler_version, Path::top("compiler_version"));
      !checked) {
    return checked;
  }
  if (auto checked = check_tiles(checker, application.tiles, Path::top("tiles")); !checked) {
    return checked;
  }
  if (auto checked = check_bindings(checker, application.inputs, Path::top("inputs")); !checked) {
    return checked;
  }
  if (auto checked = check_bindings(checker, application.outputs, Path::top("outputs")); !checked) {
    return checked;
  }
  if (auto checked = check_bindings(checker, application.weights, Path::top("weights")); !checked) {
    return checked;
  }
  if (auto checked =
          check_host_exchange(checker, application.host_exchange, Path::top("host_exchange"));
      !checked) {
    return checked;
  }
  if (auto checked =
          checker.structs<app::EntryPoint>(application.entry_points, Path::top("entry_points"),
                                           [&](const EntryPoint& entry, const Path& at) {
                                             return checker.text(entry.name, at.member("name"));
                                           });
      !checked) {
    return checked;
  }
  if (auto checked = checker.structs<app::DeviceConfigWrite>(application.device_config_writes,
                                                             Path::top("device_config_writes"));
      !checked) {
    return checked;
  }
  if (auto checked =
          check_profile_tiles(checker, application.profile_tiles, Path::top("profile_tiles"));
      !checked) {
    return checked;
  }
  return check_debug_map(checker, application);
}

std::expected<void, PackageError> FormatLimits::check(const ProfileReport& report) const {
  const Checker checker(max_units_);
  return checker.structs<prof::TileProfile>(
      report.tiles, Path::top("tiles"), [&](const TileProfile& tile, const Path& at) {
        return checker.structs<prof::CycleSample>(
            tile.samples, at.member("samples"),
            [&](const CycleSample& sample, const Path& sample_path) {
              return check_step(checker, sample.step, sample_path.member("step"));
            });
      });
}

}  // namespace quv_package::detail
