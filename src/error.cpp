/*
 * Builds a PackageError from one of five kinds of failure, each stored as its own alternative of
 * the variant `payload_`, and renders it two ways. `message()` gives the plain human text for the
 * kind. `debug_string()` gives the kind's name followed by the payload's fields in parentheses.
 * The stream operator writes that debug form, not the message. The two anonymous helpers turn
 * enumerators into those names and fall back to a default when a value matches no enumerator.
 */
#include "quv_package/error.hpp"

#include <fmt/format.h>

#include "quv_package/debug.hpp"

namespace quv_package {
namespace {

std::string_view capnp_kind_name(CapnpError::Kind kind) {
  switch (kind) {
    case CapnpError::Kind::Failed:
      return "Failed";
    case CapnpError::Kind::Overloaded:
      return "Overloaded";
    case CapnpError::Kind::Disconnected:
      return "Disconnected";
    case CapnpError::Kind::Unimplemented:
      return "Unimplemented";
  }
  // Reached only by a value cast from an integer outside the enumerators.
  return "Failed";
}

std::string_view kind_name(PackageError::Kind kind) {
  switch (kind) {
    case PackageError::Kind::Capnp:
      return "Capnp";
    case PackageError::Kind::Io:
      return "Io";
    case PackageError::Kind::Utf8:
      return "Utf8";
    case PackageError::Kind::SchemaEnum:
      return "SchemaEnum";
    case PackageError::Kind::Invalid:
      return "Invalid";
  }
  return "Invalid";
}

}  // namespace

PackageError PackageError::capnp(CapnpError error) {
  return PackageError(std::move(error));
}
PackageError PackageError::io(std::error_code error) {
  return PackageError(error);
}
PackageError PackageError::utf8(Utf8Error error) {
  return PackageError(error);
}
PackageError PackageError::schema_enum(NotInSchema error) {
  return PackageError(error);
}
// The explicit std::string alternative keeps the moved-in text from converting into another
// alternative.
PackageError PackageError::invalid(std::string message) {
  return PackageError(Payload(std::in_place_type<std::string>, std::move(message)));
}

// Empty for every kind but Invalid, because get_if yields null when the variant holds another
// alternative.
std::string_view PackageError::invalid_message() const noexcept {
  const auto* text = std::get_if<std::string>(&payload_);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

std::string PackageError::message() const {
  switch (kind()) {
    case Kind::Capnp:
      return fmt::format("malformed message: {}", capnp_error()->description);
    case Kind::Io:
      return io_error()->message();
    case Kind::Utf8: {
      const auto& error = *utf8_error();
      // A length means a bad sequence. For valid_up_to 5 and error_len 2 the text is "invalid
      // utf-8 sequence of 2 bytes from index 5". No length means the input ended inside a
      // sequence.
      if (error.error_len) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                           error.valid_up_to);
      }
      return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
    }
    case Kind::SchemaEnum:
      return fmt::format("enum value not in schema: {}", schema_enum_error()->value);
    case Kind::Invalid:
      return std::string(invalid_message());
  }
  return {};
}

// A SchemaEnum error with value 7, for example, renders as "SchemaEnum(NotInSchema(7))".
std::string PackageError::debug_string() const {
  std::string out(kind_name(kind()));
  out += '(';
  switch (kind()) {
    case Kind::Capnp: {
      const auto& error = *capnp_error();
      out += "Error { kind: ";
      out += capnp_kind_name(error.kind);
      out += ", description: ";
      append_debug_text(out, error.description);
      out += " }";
      break;
    }
    case Kind::Io: {
      const auto& error = *io_error();
      // The doubled braces are fmt's escape for literal braces.
      out += fmt::format("Os {{ code: {}, message: ", error.value());
      append_debug_text(out, error.message());
      out += " }";
      break;
    }
    case Kind::Utf8: {
      const auto& error = *utf8_error();
      out += fmt::format("Utf8Error {{ valid_up_to: {}, error_len: ", error.valid_up_to);
      out += error.error_len ? fmt::format("Some({})", *error.error_len) : std::string("None");
      out += " }";
      break;
    }
    case Kind::SchemaEnum:
      out += fmt::format("NotInSchema({})", schema_enum_error()->value);
      break;
    case Kind::Invalid:
      append_debug_text(out, invalid_message());
      break;
  }
  out += ')';
  return out;
}

std::ostream& operator<<(std::ostream& out, const PackageError& error) {
  return out << error.debug_string();
}

std::ostream& operator<<(std::ostream& out, PackageError::Kind kind) {
  return out << kind_name(kind);
}

}  // namespace quv_package
