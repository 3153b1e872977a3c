// Checks that an operation was refused with kind Invalid and exactly the given message.
#pragma once

#include <expected>
#include <string_view>

#include <gtest/gtest.h>

#include "quv_package/error.hpp"

namespace quv_package::selfcheck {

template <class T>
void expect_invalid(const std::expected<T, PackageError>& result, std::string_view message) {
  ASSERT_FALSE(result.has_value()) << "expected the failure " << message;
  EXPECT_EQ(result.error().kind(), PackageError::Kind::Invalid);
  EXPECT_EQ(result.error().invalid_message(), message);
}

}  // namespace quv_package::selfcheck
