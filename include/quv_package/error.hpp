// PackageError: the one error of every fallible operation, told apart by its kind and (Invalid) its
// exact text; `message()` is the one sentence users see in C++, quvpkg and Python alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "quv_package/describe.hpp"

namespace quv_package {

// The error of the Cap'n Proto reader or writer, kept as plain data so nothing of the
// platform's exception machinery leaves the library.
struct CapnpError {
  enum class Kind : std::uint8_t { Failed, Overloaded, Disconnected, Unimplemented };
  Kind kind = Kind::Failed;
  std::string description{};

  bool operator==(const CapnpError&) const = default;
};

// What is wrong with a message that the platform's reader refused, as the library's own walk of the
// message finds it at the pointer the reader failed on.
enum class MessageDamage : std::uint8_t {
  pointer_outside,    // an object reaches past the end of its segment
  far_pointer,        // a far pointer names no segment, or no landing pad inside it
  elements_overrun,   // a struct list's elements take more words than the list holds
  wrong_kind,         // a struct where a list is read, a list of the wrong elements, ...
  text_unterminated,  // a text whose last byte is not zero
  malformed_pointer,  // anything else the reader refuses
};

// A text that is not valid UTF-8: `valid_up_to` bytes decode, then an invalid sequence of
// `error_len` bytes follows, or the text ends inside a sequence (`error_len` absent).
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len{};

  bool operator==(const Utf8Error&) const = default;
};

// A 16-bit enumerant number that the schema does not define.
struct NotInSchema {
  std::uint16_t value = 0;

  bool operator==(const NotInSchema&) const = default;
};

class PackageError {
 public:
  // Capnp: a message cannot be parsed or built. Utf8: a text read is not UTF-8. SchemaEnum: an
  // enumeration read holds an undefined number. Invalid: a rule of the library is broken; the
  // message text says which. Io: a file cannot be opened or read (`FileBuffer`, and the opening
  // functions built on it); callers may report their own file or socket errors through it too.
  enum class Kind : std::uint8_t { Capnp, Io, Utf8, SchemaEnum, Invalid };

  // One factory per kind; the payload is moved in unchanged.
  [[nodiscard]] static PackageError capnp(CapnpError error);
  [[nodiscard]] static PackageError io(std::error_code error);
  [[nodiscard]] static PackageError utf8(Utf8Error error);
  [[nodiscard]] static PackageError schema_enum(NotInSchema error);
  [[nodiscard]] static PackageError invalid(std::string message);
  // Kind Capnp for a message the platform's reader refused: `message()` says what `damage` is in
  // this library's words ("a pointer points outside the message"), and the platform's own
  // description stays in the payload for the debug form.
  [[nodiscard]] static PackageError damaged(MessageDamage damage, CapnpError error);

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }

  // The payload of each kind; null when the error is of another kind.
  [[nodiscard]] const CapnpError* capnp_error() const noexcept {
    return std::get_if<CapnpError>(&payload_);
  }
  [[nodiscard]] const std::error_code* io_error() const noexcept {
    return std::get_if<std::error_code>(&payload_);
  }
  [[nodiscard]] const Utf8Error* utf8_error() const noexcept {
    return std::get_if<Utf8Error>(&payload_);
  }
  [[nodiscard]] const NotInSchema* schema_enum_error() const noexcept {
    return std::get_if<NotInSchema>(&payload_);
  }
  // The exact message of an Invalid error; empty for the other kinds.
  [[nodiscard]] std::string_view invalid_message() const noexcept;

  // Where a reader's failure lies: the field path from the message's root (or from the part a
  // conversion was given), such as `profile_tiles[0].steps[7].kernel` or `tiles[3].segments[1]`;
  // "(root)" for the root pointer; empty when the failure concerns no one field (framing, an
  // incompatible header, validation rules, writers).
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  // Readers call these as a failure passes out through each level, so the path is built only when
  // something failed: the field `name` or the list element `index` becomes the path's first step.
  PackageError& in_field(std::string_view name);
  PackageError& in_element(std::size_t index);

  // The sentence to show users, on one line: the path, a colon and what happened, or what happened
  // alone when there is no path. What happened is the Invalid message itself, "invalid utf-8
  // sequence of 1 byte from index 2", "enumerant 9 is not in the schema", "a pointer points
  // outside the message", "a list of 70000 elements needs more memory than readers allow for a
  // message of 304 bytes", and so on.
  [[nodiscard]] std::string message() const;

  // The debug form, for logs and test failures: the kind's name followed by its payload in
  // parentheses, for example Invalid("application has no tiles"). `operator<<` prints this form,
  // not `message()`.
  [[nodiscard]] std::string debug_string() const;

 private:
  using Payload = std::variant<CapnpError, std::error_code, Utf8Error, NotInSchema, std::string>;
  explicit PackageError(Payload payload) : payload_(std::move(payload)) {}

  // `kind()` is the payload's index, so the alternatives must follow the order of `Kind`.
  template <Kind K, class T>
  static constexpr bool holds_at =
      std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K), Payload>, T>;
  static_assert(holds_at<Kind::Capnp, CapnpError> && holds_at<Kind::Io, std::error_code> &&
                holds_at<Kind::Utf8, Utf8Error> && holds_at<Kind::SchemaEnum, NotInSchema> &&
                holds_at<Kind::Invalid, std::string> &&
                std::variant_size_v<Payload> == static_cast<std::size_t>(Kind::Invalid) + 1);

  Payload payload_;
  std::string path_;
  std::optional<MessageDamage> damage_;  // what a refused message's walk found
};

template <>
struct Describe<CapnpError::Kind> {
  static constexpr std::string_view name = "CapnpErrorKind";
  static constexpr std::array enumerants{
      Enumerant<CapnpError::Kind>{CapnpError::Kind::Failed, "Failed"},
      Enumerant<CapnpError::Kind>{CapnpError::Kind::Overloaded, "Overloaded"},
      Enumerant<CapnpError::Kind>{CapnpError::Kind::Disconnected, "Disconnected"},
      Enumerant<CapnpError::Kind>{CapnpError::Kind::Unimplemented, "Unimplemented"},
  };
};

template <>
struct Describe<PackageError::Kind> {
  static constexpr std::string_view name = "PackageErrorKind";
  static constexpr std::array enumerants{
      Enumerant<PackageError::Kind>{PackageError::Kind::Capnp, "Capnp"},
      Enumerant<PackageError::Kind>{PackageError::Kind::Io, "Io"},
      Enumerant<PackageError::Kind>{PackageError::Kind::Utf8, "Utf8"},
      Enumerant<PackageError::Kind>{PackageError::Kind::SchemaEnum, "SchemaEnum"},
      Enumerant<PackageError::Kind>{PackageError::Kind::Invalid, "Invalid"},
  };
};

// Prints `error.debug_string()`, the debug form; show end users `error.message()` instead.
std::ostream& operator<<(std::ostream& out, const PackageError& error);
std::ostream& operator<<(std::ostream& out, PackageError::Kind kind);

}  // namespace quv_package
