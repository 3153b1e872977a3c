/*
 * Builds the Python errors of the shared loader queries. An unknown output name gets the package's
 * output names appended, and a too-small tile image buffer becomes a ValueError that is also a
 * PackageError.
 */
#include "loader_queries.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "errors.hpp"

namespace quv_package::python::detail {

void raise_output_error(const std::vector<Binding>& outputs, std::string_view name,
                        const PackageError& error) {
  // If the name exists, the failure had some other cause, so the error is raised as it came.
  if (std::ranges::any_of(outputs, [&](const Binding& binding) { return binding.name == name; })) {
    raise_package_error(error);
  }
  std::vector<std::string_view> names;
  for (const auto& output : outputs) names.emplace_back(output.name);
  raise_package_error(
      error,
      error.message() + (names.empty() ? std::string(" (the package has no outputs)")
                                       : fmt::format(" (outputs: {})", fmt::join(names, ", "))));
}

void raise_tile_image_error(std::uint32_t tile, const PackageError& error) {
  // The library's refusal of a buffer that is too small; any other is the package's.
  if (error.message().starts_with(fmt::format("tile {} image needs ", tile))) {
    raise_package_error_as(error, PyExc_ValueError, error.message());
  }
  raise_package_error(error);
}

}  // namespace quv_package::python::detail
