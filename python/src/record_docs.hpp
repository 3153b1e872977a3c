// The docstrings of the record classes and of their fields.
#pragma once

#include <string_view>

namespace quv_package::python {

// The text of `record`'s field `field`, or of the record itself for an empty `field`; empty for a
// name it does not know (a test checks that every class and field has one).
[[nodiscard]] const char* record_doc(std::string_view record, std::string_view field = {});

}  // namespace quv_package::python
