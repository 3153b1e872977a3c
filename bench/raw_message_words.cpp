/*
 * Counts, from the raw arrays alone, the words that a one-segment message of a package or profile
 * occupies after its segment table: the root pointer, the root struct, then every list, text and
 * data blob the builder allocates. Each helper adds a list's tag word and element sections plus
 * whatever those elements point to, so a nested element's own sections are counted by its
 * enclosing list and only its content by the helper. A struct reached through a single pointer,
 * such as the host exchange or a sample's step, costs just its sections and has no tag word.
 */
#include "raw_message_words.hpp"

#include <string>
#include <vector>

#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"
#include "quv_package/profile.capnp.h"

namespace quv_package::bench {
namespace {

namespace app = application_capnp;
namespace prof = profile_capnp;

// A struct's size in words is its data section plus one word per pointer, as the generated schema
// reports them.
template <class Struct>
constexpr std::uint64_t struct_words =
    Struct::_capnpPrivate::dataWordSize + Struct::_capnpPrivate::pointerCount;

// A struct list: its tag word and the elements' sections.
template <class Struct>
constexpr std::uint64_t list_words(std::uint64_t count) {
  // The 1 is the tag word that precedes the elements of a struct list; the list pointer itself is
  // counted in the parent's pointer section.
  return 1 + count * struct_words<Struct>;
}

constexpr std::uint64_t text_words(std::uint64_t length) {
  // Texts carry a terminating NUL, so this is length plus one byte, rounded up to words: length 7
  // fits one word, and length 8 needs two.
  return length / 8 + 1;
}
constexpr std::uint64_t number_list_words(std::uint64_t count) {
  // Two 32-bit elements fit in a word, rounded up: 3 numbers take 2 words, and 0 take none.
  return (count + 1) / 2;
}
constexpr std::uint64_t data_words(std::uint64_t bytes) {
  // Data blobs have no terminator, so their bytes round up to whole words: 9 bytes take 2 words.
  return (bytes + 7) / 8;
}

std::uint64_t pool_text(const std::vector<std::string>& texts, std::uint32_t index) {
  return text_words(texts[index].size());
}

// What a step holds beyond its own sections.
std::uint64_t step_content(const std::vector<std::string>& texts, const RawSteps& raw,
                           const RawStep& step) {
  // Metadata entries point at two texts, which the loop adds; activities add only their list,
  // since nothing is counted for their content.
  std::uint64_t words = pool_text(texts, step.operation) + pool_text(texts, step.kernel) +
                        list_words<prof::MetadataEntry>(step.metadata.count) +
                        list_words<prof::ExchangeActivity>(step.activities.count);
  for (const RawMetadata& entry : in_range(raw.metadata, step.metadata)) {
    words += pool_text(texts, entry.name) + pool_text(texts, entry.value);
  }
  return words;
}

std::uint64_t tiles_words(const RawPackage& package) {
  std::uint64_t words = list_words<app::TileImage>(package.tiles.size());
  for (const RawTile& tile : package.tiles) {
    words += list_words<app::Segment>(tile.segments.count);
    for (const auto& data : in_range(package.segment_data, tile.segments)) {
      words += data_words(data.size());
    }
  }
  return words;
}

// Inputs, outputs and weights all live in `bindings`, so one multiplication covers the elements of
// all three lists.
std::uint64_t bindings_words(const RawPackage& package) {
  // Three lists: inputs, outputs and weights.
  std::uint64_t words = 3 + package.bindings.size() * struct_words<app::Binding>;
  for (const RawBinding& binding : package.bindings) {
    words += pool_text(package.texts, binding.name) + pool_text(package.texts, binding.dtype) +
             number_list_words(binding.shape.count) +
             list_words<app::RegionSlice>(binding.slices.count);
  }
  return words;
}

std::uint64_t host_exchange_words(const RawPackage& package) {
  // The host exchange is a single struct, so unlike its three lists it has no tag word.
  std::uint64_t words = struct_words<app::HostExchange> +
                        list_words<app::HostPage>(package.host_pages.size()) +
                        number_list_words(package.attach_order.size()) +
                        list_words<app::HostCall>(package.host_calls.size());
  for (const RawHostCall& call : package.host_calls) {
    words += pool_text(package.texts, call.name) + list_words<app::HostSlice>(call.inputs.count) +
             list_words<app::HostSlice>(call.outputs.count) +
             number_list_words(call.input_batch_ends.count) +
             number_list_words(call.output_batch_ends.count);
  }
  return words;
}

std::uint64_t debug_words(const RawPackage& package) {
  std::uint64_t words = list_words<app::DebugSymbol>(package.debug_symbols.size()) +
                        list_words<app::DebugRegion>(package.debug_regions.size());
  for (const RawDebugSymbol& symbol : package.debug_symbols) {
    words += pool_text(package.texts, symbol.name);
  }
  for (const RawDebugRegion& region : package.debug_regions) {
    words += pool_text(package.texts, region.name);
  }
  return words;
}

}  // namespace

std::uint64_t raw_package_words(const RawPackage& package) {
  // The leading 1 is the root pointer. The target text is sized from package_target, because the
  // raw arrays keep no index for it.
  std::uint64_t words =
      1 + struct_words<app::Application> + pool_text(package.texts, package.compiler_version) +
      text_words(package_target.size()) + tiles_words(package) + bindings_words(package) +
      host_exchange_words(package) + list_words<app::EntryPoint>(package.entry_points.size()) +
      list_words<app::DeviceConfigWrite>(package.config_writes.size()) +
      list_words<app::TileProfilePlan>(package.plans.size()) + debug_words(package);
  for (const RawEntryPoint& entry : package.entry_points) {
    words += pool_text(package.texts, entry.name);
  }
  for (const RawPlan& plan : package.plans) {
    words += list_words<prof::ProfileStep>(plan.steps.count);
    for (const RawStep& step : in_range(package.steps.steps, plan.steps)) {
      words += step_content(package.texts, package.steps, step);
    }
  }
  return words;
}

std::uint64_t raw_profile_words(const RawProfile& profile) {
  std::uint64_t words =
      1 + struct_words<prof::Profile> + list_words<prof::TileProfile>(profile.tiles.size());
  for (const RawTileProfile& tile : profile.tiles) {
    words += list_words<prof::CycleSample>(tile.samples.count);
    for (const RawSample& sample : in_range(profile.samples, tile.samples)) {
      // Every sample holds its own step struct behind a pointer, so a step index shared by several
      // samples is counted once per sample.
      words += struct_words<prof::ProfileStep> +
               step_content(profile.texts, profile.steps, profile.steps.steps[sample.step]);
    }
  }
  return words;
}

}  // namespace quv_package::bench
