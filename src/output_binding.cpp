// Locating a named output in a runtime output buffer, where the outputs' byte images follow one
// another from byte 0 in list order.
#include <fmt/format.h>

#include "checked_math.hpp"
#include "quv_package/records.hpp"

namespace quv_package {

std::expected<OutputBinding, PackageError> Application::output_binding(
    std::string_view name) const& {
  std::uint64_t binding_base = 0;
  for (const Binding& binding : outputs) {
    // The name comes first: the binding found is never measured, so a fault in its own slices
    // does not hide it.
    if (binding.name == name) return OutputBinding{binding, binding_base};
    const auto length = binding.byte_len();
    if (!length) return std::unexpected(length.error());
    const auto next_base = detail::checked_add(binding_base, *length);
    if (!next_base) return std::unexpected(PackageError::invalid("output binding size overflow"));
    binding_base = *next_base;
  }
  return std::unexpected(
      PackageError::invalid(fmt::format("application has no {} output binding", name)));
}

}  // namespace quv_package
