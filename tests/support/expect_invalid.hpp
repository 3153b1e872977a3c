// Checks that an operation was refused with kind Invalid and exactly the given message.
#pragma once

#include <expected>
#include <string_view>

#include <gtest/gtest.h>

#include "quv_package/debug.hpp"
#include "quv_package/error.hpp"

namespace quv_package::testing_support {

// For ASSERT_TRUE, where a mismatch must end the scenario: says what came instead.
template <class T>
[[nodiscard]] testing::AssertionResult is_invalid(const std::expected<T, PackageError>& result,
                                                  std::string_view message) {
  if (result.has_value()) {
    return testing::AssertionFailure() << "succeeded, expected the failure \"" << message << '"';
  }
  if (result.error().kind() != PackageError::Kind::Invalid ||
      result.error().invalid_message() != message) {
    return testing::AssertionFailure()
           << "failed with " << result.error() << ", expected Invalid(\"" << message << "\")";
  }
  return testing::AssertionSuccess();
}

// For tables of cases in unit tests, which go on to the next case after a mismatch.
template <class T>
void expect_invalid(const std::expected<T, PackageError>& result, std::string_view message) {
  EXPECT_TRUE(is_invalid(result, message));
}

}  // namespace quv_package::testing_support
