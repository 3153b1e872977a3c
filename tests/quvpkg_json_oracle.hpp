// The tool's streamed JSON collected whole, and the dump as the generic record mapping builds it:
// the document the streamed writer must match byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chrome_trace.hpp"
#include "json_mapping.hpp"
#include "package_json.hpp"
#include "quv_package/package_view.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"

namespace quvpkg {

// What `quvpkg dump` writes for `application`.
inline std::string dump_text(const quv_package::Application& application, DataEncoding encoding) {
  std::string text;
  const quv_package::TileViews tiles(application.tiles);
  write_application_json({.records = application, .tiles = tiles.tiles()}, encoding,
                         [&text](std::string_view piece) { text += piece; });
  return text;
}

// The dump's document: its format and data encoding, then the package's fields.
inline Json dump_document(const quv_package::Application& application, DataEncoding encoding) {
  Json document = Json::object();
  document["format"] = application_json_format;
  document["data_encoding"] = data_encoding_name(encoding);
  Json fields = to_json(application, encoding);
  for (auto& member : fields.items()) document[member.key()] = std::move(member.value());
  return document;
}

// What `quvpkg profile trace` writes for `report`.
inline std::string trace_text(const quv_package::ProfileReport& report, std::uint64_t clock_hz,
                              TraceLayout layout) {
  std::string text;
  write_chrome_trace(
      report, clock_hz, [&text](std::string_view piece) { text += piece; }, layout);
  return text;
}

}  // namespace quvpkg
