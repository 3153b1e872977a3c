// The floors of writing and reading: the same messages the library writes and reads, built and
// visited with the generated Cap'n Proto builders and readers directly, without the library's
// records, checks or error handling.
//
// - Writing sizes the message from the raw arrays, zeroes that many words behind a one-segment
//   table in the byte vector and fills a builder over them from the raw arrays. The floor assumes
//   an empty (so word-aligned) vector.
// - Reading visits every field once, copying texts and data into owned strings and vectors of
//   the raw arrays; a misaligned source is first copied into aligned words, as any reader must.
// Platform exceptions are not caught: the benchmark only feeds them its own valid messages.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raw_package.hpp"

namespace quv_package::bench {

void build_raw_package(const RawPackage& package, std::vector<std::uint8_t>& sink);
void build_raw_profile(const RawProfile& profile, std::vector<std::uint8_t>& sink);

[[nodiscard]] RawPackage read_raw_package(std::span<const std::uint8_t> source);
[[nodiscard]] RawProfile read_raw_profile(std::span<const std::uint8_t> source);

}  // namespace quv_package::bench
