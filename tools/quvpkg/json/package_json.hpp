// The JSON layout of a whole package, as `quvpkg dump` writes it and `quvpkg pack` reads it.
//
// One object: "format" names the layout and its version, "data_encoding" says how segment data
// is written ("hex", "base64" or "omitted"), and the fields of the package follow, named and
// ordered as the record fields are. With hex or base64 the layout holds everything the package
// holds, so packing a dump gives back the same package.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json_mapping.hpp"
#include "package_parts.hpp"
#include "quv_package/records.hpp"

namespace quvpkg {

inline constexpr std::string_view application_json_format = "quv_package.application/1";

// Writes the document member by member and hands its text to `sink` in pieces, laid out as
// render_json_text lays out a document: it costs neither a document of many times the package's
// size nor the whole text. Segment data is written from where the tiles' spans lie, so a package
// opened in place is dumped from its mapped bytes.
void write_application_json(const PackageParts& package, DataEncoding encoding,
                            const std::function<void(std::string_view)>& sink);

// Reads a document in the layout above. Fails with the path of the first fault, for example
// "format: unknown format \"x\", expected \"quv_package.application/1\"" or
// "tiles[0].segments[1].address: expected an unsigned 32-bit number". Does not validate the
// package.
[[nodiscard]] JsonResult<quv_package::Application> application_from_json(Json document);

namespace detail {

// The checks application_from_json makes of the document's "format" and "data_encoding" values.
[[nodiscard]] JsonResult<void> check_format(const Json& value);
[[nodiscard]] JsonResult<DataEncoding> read_encoding(const Json& value);

}  // namespace detail

}  // namespace quvpkg
