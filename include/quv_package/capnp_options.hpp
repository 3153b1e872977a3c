// The Cap'n Proto reader options of both formats, for callers that parse messages themselves.
#pragma once

#include <capnp/message.h>

namespace quv_package {

// The platform defaults (nesting limit 64) with the traversal limit switched off, so no package
// is refused for its size; computed afresh on every call. The library's readers are bounded by
// what they keep instead (`record_bytes_bound`, format.hpp). A caller who walks a message parsed
// with these options gets no such bound: pointers that all lead to one large object make a walk
// visit it again and again.
[[nodiscard]] capnp::ReaderOptions capnp_reader_options() noexcept;

}  // namespace quv_package
