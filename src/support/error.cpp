#include "quv_package/error.hpp"

#include <array>

#include <fmt/format.h>

#include "quv_package/debug.hpp"

namespace quv_package {
namespace {

// A number outside the enumeration (only a cast can make one) shows as its first enumerant.
template <DescribedEnum Enum>
std::string_view name_of(Enum value) {
  return enumerant_name(value).value_or(Describe<Enum>::enumerants.front().name);
}

// What a description of the platform's reader says is wrong with a message, in this library's
// words; the first entry whose marker the description contains wins.
struct Damage {
  std::string_view marker;
  std::string_view text;
};
constexpr std::array<Damage, 11> damages{{
    {"NUL-terminated", "a text lacks its terminating zero"},
    {"NUL terminator", "a text lacks its terminating zero"},
    {"deeply-nested", "it nests deeper than readers follow"},
    {"traversal limit", "it goes over the message reader's traversal limit"},
    {"amplified", "it goes over the message reader's traversal limit"},
    {"far pointer", "a far pointer is malformed"},
    {"double-far", "a far pointer is malformed"},
    {"out-of-bounds", "a pointer points outside the message"},
    {"overr", "a list's elements run past its end"},
    {"xpected", "a pointer holds the wrong kind of value"},
    {"capability", "a pointer holds the wrong kind of value"},
}};

std::string_view damage_text(std::string_view description) {
  for (const auto& damage : damages) {
    if (description.find(damage.marker) != std::string_view::npos) return damage.text;
  }
  return "a pointer is malformed";
}

std::string what_happened(const PackageError& error) {
  switch (error.kind()) {
    case PackageError::Kind::Capnp:
      return std::string(error.capnp_error()->description);
    case PackageError::Kind::Io:
      return error.io_error()->message();
    case PackageError::Kind::Utf8: {
      const auto& utf8 = *error.utf8_error();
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
PackageError PackageError::platform_capnp(CapnpError error) {
  PackageError made(std::move(error));
  made.described_by_platform_ = true;
  return made;
}

PackageError& PackageError::in_field(std::string_view name) {
  // "kernel" after a field, "steps[7]" before an element's own path.
  if (path_.empty()) {
    path_ = name;
  } else {
    path_.insert(0, path_.front() == '[' ? std::string(name) : fmt::format("{}.", name));
  }
  return *this;
}

PackageError& PackageError::in_element(std::size_t index) {
  const bool before_field = !path_.empty() && path_.front() != '[';
  path_.insert(0, fmt::format("[{}]{}", index, before_field ? "." : ""));
  return *this;
}

std::string_view PackageError::invalid_message() const noexcept {
  const auto* text = std::get_if<std::string>(&payload_);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

std::string PackageError::message() const {
  std::string what = described_by_platform_ ? std::string(damage_text(capnp_error()->description))
                                            : what_happened(*this);
  if (path_.empty()) return what;
  return fmt::format("{}: {}", path_, what);
}

std::string PackageError::debug_string() const {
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
  return out << error.debug_string();
}

std::ostream& operator<<(std::ostream& out, PackageError::Kind kind) {
  return out << name_of(kind);
}

}  // namespace quv_package
