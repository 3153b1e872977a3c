/*
 * Turns a platform exception into a damaged PackageError. The exception's type picks the
 * CapnpError kind, its description is made valid UTF-8, and the damage defaults to a malformed
 * pointer.
 */
#include "support/capnp_error.hpp"

#include <string_view>

#include "validation/utf8.hpp"

namespace quv_package::detail {

PackageError capnp_failure(const kj::Exception& exception, std::optional<MessageDamage> damage) {
  // Stays Failed if the type matches none of the cases below.
  CapnpError::Kind kind = CapnpError::Kind::Failed;
  switch (exception.getType()) {
    case kj::Exception::Type::FAILED:
      kind = CapnpError::Kind::Failed;
      break;
    case kj::Exception::Type::OVERLOADED:
      kind = CapnpError::Kind::Overloaded;
      break;
    case kj::Exception::Type::DISCONNECTED:
      kind = CapnpError::Kind::Disconnected;
      break;
    case kj::Exception::Type::UNIMPLEMENTED:
      kind = CapnpError::Kind::Unimplemented;
      break;
  }
  // The platform copies system descriptions in, whatever their encoding; messages are UTF-8.
  const auto description = exception.getDescription();
  // with_replacement_characters turns the raw description view into valid UTF-8 before it is
  // stored in the error.
  return PackageError::damaged(damage.value_or(MessageDamage::malformed_pointer),
                               CapnpError{kind, with_replacement_characters(std::string_view(
                                                    description.begin(), description.size()))});
}

}  // namespace quv_package::detail
