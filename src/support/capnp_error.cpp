#include "support/capnp_error.hpp"

namespace quv_package::detail {

PackageError capnp_failure(const kj::Exception& exception) {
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
  const auto description = exception.getDescription();
  return PackageError::platform_capnp(
      CapnpError{kind, std::string(description.begin(), description.end())});
}

}  // namespace quv_package::detail
