/*
 * Builds the single document that `info --json` prints, from a PackageView and the PackageSummary
 * already computed from it. Each section has its own helper, and each helper reads the view, the
 * summary or both. Lists whose elements would be large, such as a binding's slices, a call's
 * inputs and outputs or a plan's steps, are reported only as counts. Entry points, device config
 * writes, debug symbols and regions, and the exchange's pages go in whole through to_json with
 * DataEncoding::omit.
 */
#include "summary_json.hpp"

#include "quv_package/format.hpp"

namespace quvpkg {
namespace {

// The parts and "not read" add up to the message; the bytes read twice come on top.
Json sizes_json(const PackageSummary& summary) {
  Json parts = Json::object();
  // Parts are keyed by name, so a name that appears twice keeps only the last part's bytes. "not
  // read" is assigned afterwards and takes that key even if a part has the same name.
  for (const auto& part : summary.sizes.parts) parts[std::string(part.name)] = part.bytes;
  parts["not read"] = summary.sizes.not_read_bytes;
  return parts;
}

Json tiles_json(const quv_package::PackageView& view, const PackageSummary& summary) {
  Json tiles = Json::array();
  // Tiles are paired with summary.tiles by position, so the summary must hold an entry for every
  // tile of the view.
  for (std::size_t i = 0; i < view.tiles().size(); ++i) {
    const auto& tile = view.tiles()[i];
    const auto& usage = summary.tiles[i];
    tiles.push_back({{"physical_tile", tile.physical_tile},
                     {"entry_point", tile.entry_point},
                     {"command_address", tile.command_address},
                     {"diagnostic_address", tile.diagnostic_address},
                     {"segments", usage.segments},
                     {"data_bytes", usage.data_bytes},
                     {"memory_bytes", usage.memory_bytes}});
  }
  return tiles;
}

Json bindings_json(const PackageSummary& summary) {
  Json bindings = Json::array();
  for (const auto& usage : summary.bindings) {
    bindings.push_back({{"group", usage.group},
                        {"name", usage.binding->name},
                        {"dtype", usage.binding->dtype},
                        {"shape", usage.binding->shape},
                        {"byte_len", usage.byte_len},
                        {"slices", usage.binding->slices.size()}});
  }
  return bindings;
}

Json host_exchange_json(const quv_package::HostExchange& exchange) {
  Json calls = Json::array();
  for (const auto& call : exchange.calls) {
    calls.push_back({{"name", call.name},
                     {"command", call.command},
                     {"phases", call.phases},
                     {"invocations", call.invocations},
                     {"inputs", call.inputs.size()},
                     {"input_batches", call.input_batch_ends.size()},
                     {"outputs", call.outputs.size()},
                     {"output_batches", call.output_batch_ends.size()}});
  }
  // The brace list of two-element lists with string keys forms a JSON object, so this builds the
  // host_exchange object directly.
  return {{"startup_mark", exchange.startup_mark},
          {"command_page", exchange.command_page},
          {"command_offset", exchange.command_offset},
          {"pages", to_json(exchange.pages, DataEncoding::omit)},
          {"attach_order", exchange.attach_order},
          {"calls", std::move(calls)}};
}

Json profile_plans_json(const quv_package::PackageView& view) {
  Json plans = Json::array();
  for (const auto& plan : view.profile_tiles()) {
    plans.push_back({{"physical_tile", plan.physical_tile}, {"steps", plan.steps.size()}});
  }
  return plans;
}

}  // namespace

Json summary_json(const quv_package::PackageView& view, const PackageSummary& summary) {
  return {
      {"format", info_json_format},
      {"message_bytes", summary.sizes.message_bytes},
      {"bytes_after_message", summary.bytes_after_message},
      {"compiler_version", view.compiler_version()},
      {"target", quv_package::package_target},
      {"schema_version", quv_package::package_schema_version},
      {"tile_memory_base", quv_package::tile_memory_base},
      {"tile_memory_size", quv_package::tile_memory_size},
      {"encoded_bytes", sizes_json(summary)},
      {"read_twice_bytes", summary.sizes.read_twice_bytes},
      {"tiles", tiles_json(view, summary)},
      {"tile_memory_used",
       {{"min", summary.memory_min},
        {"median", summary.memory_median},
        {"max", summary.memory_max}}},
      {"bindings", bindings_json(summary)},
      {"host_exchange", host_exchange_json(view.host_exchange())},
      {"entry_points", to_json(view.entry_points(), DataEncoding::omit)},
      {"device_config_writes", to_json(view.device_config_writes(), DataEncoding::omit)},
      {"profile_tiles", profile_plans_json(view)},
      {"debug_symbols", to_json(view.debug_symbols(), DataEncoding::omit)},
      {"debug_regions", to_json(view.debug_regions(), DataEncoding::omit)},
  };
}

}  // namespace quvpkg
