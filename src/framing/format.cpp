/*
 * Builds the reader options both formats are read under, with the traversal limit raised to its
 * maximum.
 */
#include "quv_package/format.hpp"

#include <kj/common.h>

namespace quv_package {

capnp::ReaderOptions capnp_reader_options() noexcept {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kj::maxValue;
  return options;
}

}  // namespace quv_package
