// A binding's byte length and the position of outputs in a runtime output buffer come from the
// same checked slice geometry, so one overflowing slice spoils both, and validation with them.
#include <cstdint>

#include <gtest/gtest.h>

#include "scenario.hpp"

namespace quv_package::selfcheck {

using testing_support::sample;

QUV_SCENARIO(binding_extents_and_output_offsets_share_checked_file_geometry) {
  Binding values{.name = "values", .dtype = "u8", .shape = {16}, .slices = {}};
  const auto empty_length = values.byte_len();
  ASSERT_TRUE(empty_length.has_value()) << empty_length.error();
  ASSERT_EQ(*empty_length, 0U);

  // The largest slice end (12 + 4), not the sum of the sizes; the repeated slice counts once.
  for (const std::uint64_t file_offset : {12U, 0U, 12U}) {
    values.slices.push_back(
        {.tile = 0, .tile_address = 0x4c000, .file_offset = file_offset, .size = 4});
  }
  const auto length = values.byte_len();
  ASSERT_TRUE(length.has_value()) << length.error();
  ASSERT_EQ(*length, 16U);

  Application application = sample();
  Binding next = values;
  next.name = "next";
  application.outputs = {values, next};
  const auto found = application.output_binding("next");
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->binding_base, 16U);
  ASSERT_FALSE(application.output_binding("absent").has_value());
  const auto valid = application.validate();
  ASSERT_TRUE(valid.has_value()) << valid.error();

  // "next" is intact, but its base can no longer be computed.
  application.outputs[0].slices[0].file_offset = 0xffffffffffffffff;
  ASSERT_FALSE(application.outputs[0].byte_len().has_value());
  ASSERT_FALSE(application.output_binding("next").has_value());
  ASSERT_FALSE(application.validate().has_value());
}

}  // namespace quv_package::selfcheck
