// What seal and sign share: a package written again with a new trailer after its message.
#pragma once

#include <string_view>

#include "commands.hpp"
#include "quv_package/package_trailer.hpp"

namespace quvpkg {

// Reads the package `package` whole, gives it a trailer (signed by `key` when one is given) and
// writes it to `output` (the package itself when empty) through the one atomic write path. Nothing
// is written when the package or the key is refused.
[[nodiscard]] CommandResult write_sealed(std::string_view package, std::string_view output,
                                         const quv_package::PrivateKey* key);

}  // namespace quvpkg
