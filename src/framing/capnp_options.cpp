/*
 * Gives reader options with the traversal limit raised to its largest value.
 */
#include "quv_package/capnp_options.hpp"

#include <kj/common.h>

namespace quv_package {

capnp::ReaderOptions capnp_reader_options() noexcept {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kj::maxValue;
  return options;
}

}  // namespace quv_package
