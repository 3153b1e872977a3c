/*
 * Per-thread pointer to the innermost open TextCheck; null by default.
 */
#include "text_check.hpp"

namespace quv_package::detail {

constinit thread_local TextCheck* TextCheck::open = nullptr;

}  // namespace quv_package::detail
