/*
 * Implements PackageError. Factories fill the payload variant, in_field and in_element prepend
 * path parts as an error moves outward, message() joins the path with a readable text, and
 * debug_string renders a structured form per kind. A set damage replaces the payload's text in
 * message().
 */
#include "quv_package/error.hpp"

#include <fmt/format.h>

#include "quv_package/debug.hpp"

namespace quv_package {
namespace {

// A number outside the enumeration (only a cast can make one) shows as its first enumerant.
template <DescribedEnum Enum>
std::string_view name_of(Enum value) {
  return enumerant_name(value).value_or(Describe<Enum>::enumerants.front().name);
}

std::string_view damage_text(MessageDamage damage) {
  switch (damage) {
    // malformed_pointer and any value outside the enumeration both reach the generic text below.
    case MessageDamage::pointer_outside:
      return "a pointer points outside the message";
    case MessageDamage::far_pointer:
      return "a far pointer is malformed";
    case MessageDamage::elements_overrun:
      return "a list's elements run past its end";
    case MessageDamage::wrong_kind:
      return "a pointer holds the wrong kind of value";
    case MessageDamage::text_unterminated:
      return "a text lacks its terminating zero";
    case MessageDamage::malformed_pointer:
      break;
  }
  return "a pointer is malformed";
}

std::string what_happened(const PackageError& error) {
  // Gives the payload's text alone; message() adds the path, or substitutes the damage.
  switch (error.kind()) {
    case PackageError::Kind::Capnp:
      return std::string(error.capnp_error()->description);
    case PackageError::Kind::Io:
      return error.io_error()->message();
    case PackageError::Kind::Utf8: {
      const auto& utf8 = *error.utf8_error();
      // A present error_len means a bad sequence of that length; an absent one means input ended
      // mid-sequence. With valid_up_to 5 and error_len 2 this reads "invalid utf-8 sequence of 2
      // bytes from index 5".
      if (utf8.error_len) {
        return fmt::format("invalid utf-8 sequence of {} byte{} from index {}", *utf8.error_len,
                           *utf8.error_len == 1 ? "" : "s", utf8.valid_up_to);
      }
      return fmt::format("incomplete utf-8 byte sequence from index {}", utf8.valid_up_to);
    }
    case PackageError::Kind::SchemaEnum:
      return fmt::format("enumerant {} is not in the schema", error.schema_enum_error()->value);
    case PackageError::Kind::Invalid:
      break;
  }
  // invalid_message() is empty when the payload holds no string.
  return std::string(error.invalid_message());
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
PackageError PackageError::invalid(std::string message) {
  return PackageError(Payload(std::in_place_type<std::string>, std::move(message)));
}
PackageError PackageError::damaged(MessageDamage damage, CapnpError error) {
  PackageError made(std::move(error));
  // The only place damage_ is set.
  made.damage_ = damage;
  return made;
}

PackageError& PackageError::in_field(std::string_view name) {
  // "kernel" after a field, "steps[7]" before an element's own path.
  if (path_.empty()) {
    path_ = name;
  } else {
    // For example, in_field("kernel") gives "kernel", then in_element(7) gives "[7].kernel", then
    // in_field("steps") gives "steps[7].kernel" with no dot before the bracket.
    path_.insert(0, path_.front() == '[' ? std::string(name) : fmt::format("{}.", name));
  }
  return *this;
}

PackageError& PackageError::in_element(std::size_t index) {
  // A dot separates an index from a following field name but not from a following index, so nested
  // lists read "[2][3]".
  const bool before_field = !path_.empty() && path_.front() != '[';
  path_.insert(0, fmt::format("[{}]{}", index, before_field ? "." : ""));
  return *this;
}

std::string_view PackageError::invalid_message() const noexcept {
  const auto* text = std::get_if<std::string>(&payload_);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

std::string PackageError::message() const {
  std::string what = damage_ ? std::string(damage_text(*damage_)) : what_happened(*this);
  if (path_.empty()) return what;
  // Path "steps[7]" and text "x" give "steps[7]: x".
  return fmt::format("{}: {}", path_, what);
}

std::string PackageError::debug_string() const {
  // Kind name, then the payload in parentheses, with texts quoted and escaped through
  // append_debug_text.
  std::string out(name_of(kind()));
  out += '(';
  switch (kind()) {
    case Kind::Capnp: {
      const auto& error = *capnp_error();
      out += "Error { kind: ";
      out += name_of(error.kind);
      out += ", description: ";
      append_debug_text(out, error.description);
      out += " }";
      break;
    }
    case Kind::Io: {
      const auto& error = *io_error();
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
  // Prints the debug form, which omits the path and damage; use message() for those.
  return out << error.debug_string();
}

std::ostream& operator<<(std::ostream& out, PackageError::Kind kind) {
  return out << name_of(kind);
}

}  // namespace quv_package
