#include "read_failure.hpp"

#include <string>
#include <utility>

#include <capnp/dynamic.h>
#include <fmt/format.h>
#include <kj/exception.h>

#include "json_mapping.hpp"
#include "message_source.hpp"
#include "message_walk.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"
#include "quv_package/profile.capnp.h"

namespace quvpkg {
namespace {

using quv_package::PackageError;

// A package's root holds twelve pointers; a profile report's root one.
constexpr std::size_t package_root_pointers = 12;

std::string_view format_name(RecordFormat format) {
  return format == RecordFormat::package ? "an application package" : "a profile report";
}

capnp::StructSchema root_schema(RecordFormat format) {
  if (format == RecordFormat::package) {
    return capnp::Schema::from<quv_package::application_capnp::Application>();
  }
  return capnp::Schema::from<quv_package::profile_capnp::Profile>();
}

bool starts_like_json(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') continue;
    return byte == '{' || byte == '[';
  }
  return false;
}

// The serializer refuses text that is not UTF-8; its decoder accepts exactly what the library's
// check accepts (no overlong forms, no surrogates, nothing beyond U+10FFFF).
bool is_utf8(std::string_view text) {
  try {
    static_cast<void>(Json(std::string(text)).dump());
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

struct FoundAt {
  std::string path;
};

// Stops the walk at the first value the readers refuse: a text that is not UTF-8, or an
// enumerant the schema does not name.
class RefusedValueFinder final : public MessageVisitor {
 public:
  void text(const FieldPath& path, std::string_view text) override {
    if (!is_utf8(text)) throw FoundAt{path.text()};
  }
  void enumerant(const FieldPath& path, capnp::DynamicEnum value) override {
    if (value.getEnumerant() == nullptr) throw FoundAt{path.text()};
  }
};

// Walks the message as the readers do; returns where `visitor` stopped it or the message turned
// out malformed, with the platform's description for the latter.
struct Stop {
  std::string path;
  std::optional<std::string> damage;
};
std::optional<Stop> walk_to_fault(std::span<const std::uint8_t> bytes, RecordFormat format,
                                  MessageVisitor& visitor) {
  auto source = MessageSource::open(bytes);
  if (!source) return std::nullopt;
  try {
    const auto root = source->reader().getRoot<capnp::DynamicStruct>(root_schema(format));
    walk_fields(root, FieldPath(), visitor);
  } catch (const FoundAt& found) {
    return Stop{found.path, std::nullopt};
  } catch (const MessageDamage& damage) {
    return Stop{damage.path, damage.description};
  } catch (const kj::Exception& exception) {
    const auto description = exception.getDescription();
    return Stop{"the root pointer", std::string(description.begin(), description.end())};
  }
  return std::nullopt;
}

// What is wrong and where, if known.
std::string fault_text(std::span<const std::uint8_t> bytes, RecordFormat format,
                       const PackageError& error) {
  if (error.kind() == PackageError::Kind::Utf8 || error.kind() == PackageError::Kind::SchemaEnum) {
    RefusedValueFinder finder;
    const auto stop = walk_to_fault(bytes, format, finder);
    const std::string what = package_error_text(error);
    return stop && !stop->damage ? stop->path + ": " + what : what;
  }
  if (bytes.empty()) return "the file is empty";  // rather than the framing's "0 of 8 bytes"
  if (const auto framed = quv_package::framed_message_size(bytes); !framed) {
    // The library's own sentence about the segment table, not the platform's.
    return "damaged framing: " + std::string(framed.error().capnp_error()->description);
  }
  MessageVisitor visit_only;
  if (const auto stop = walk_to_fault(bytes, format, visit_only); stop && stop->damage) {
    return stop->path + ": " + damage_text(*stop->damage);
  }
  return package_error_text(error);
}

}  // namespace

std::optional<ToolError> other_format(std::string_view file, std::span<const std::uint8_t> bytes,
                                      RecordFormat expected) {
  const auto is = [&](std::string_view what) {
    return ToolError{"", fmt::format("'{}' is {}, not {}", file, what, format_name(expected))};
  };
  if (starts_like_json(bytes)) {
    auto error = is("JSON text");
    if (expected == RecordFormat::package) error.message += " (pack makes a package from a dump)";
    return error;
  }
  const auto pointers = root_pointer_count(bytes);
  if (!pointers) return std::nullopt;
  if (expected == RecordFormat::profile_report && *pointers >= package_root_pointers) {
    return is(format_name(RecordFormat::package));
  }
  if (expected == RecordFormat::package && *pointers < package_root_pointers &&
      quv_package::ProfileReport::read(bytes)) {
    return is(format_name(RecordFormat::profile_report));
  }
  return std::nullopt;
}

ToolError read_failure(std::string_view file, std::span<const std::uint8_t> bytes,
                       RecordFormat format, const PackageError& error) {
  if (error.kind() == PackageError::Kind::Invalid || error.kind() == PackageError::Kind::Io ||
      (error.kind() == PackageError::Kind::Capnp &&
       error.capnp_error()->kind == quv_package::CapnpError::Kind::Overloaded)) {
    return file_error(file, error);
  }
  const std::string_view name = format == RecordFormat::package ? "package" : "profile report";
  return ToolError{std::string(file), fmt::format("{}; the file is not a valid {}",
                                                  fault_text(bytes, format, error), name)};
}

ToolError refused_input(std::string_view file, std::span<const std::uint8_t> bytes,
                        RecordFormat format, const quv_package::PackageError& error) {
  if (auto other = other_format(file, bytes, format)) return std::move(*other);
  return read_failure(file, bytes, format, error);
}

}  // namespace quvpkg
