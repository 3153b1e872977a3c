#include "package_sizes.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <capnp/dynamic.h>
#include <kj/exception.h>

#include "message_source.hpp"
#include "message_walk.hpp"
#include "quv_package/application.capnp.h"

namespace quvpkg {
namespace {

using Root = quv_package::application_capnp::Application;

constexpr std::string_view header_part = "header and framing";

// Which part each field of the package's root belongs to; the header texts count with the root.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> field_parts{{
    {"compilerVersion", header_part},
    {"target", header_part},
    {"tiles", "tiles"},
    {"inputs", "bindings"},
    {"outputs", "bindings"},
    {"weights", "bindings"},
    {"hostExchange", "host exchange"},
    {"entryPoints", "entry points"},
    {"deviceConfigWrites", "register writes"},
    {"profileTiles", "profile plans"},
    {"debugSymbols", "debug info"},
    {"debugRegions", "debug info"},
}};

constexpr std::uint64_t word_bytes = sizeof(capnp::word);

// Adds up the words of every object a walk visits.
class WordCounter final : public MessageVisitor {
 public:
  void object(const FieldPath&, std::uint64_t words) override { words_ += words; }
  [[nodiscard]] std::uint64_t words() const { return words_; }

 private:
  std::uint64_t words_ = 0;
};

std::uint64_t& part_bytes(std::vector<EncodedPart>& parts, std::string_view name) {
  const auto found = std::ranges::find(parts, name, &EncodedPart::name);
  if (found != parts.end()) return found->bytes;
  return parts.emplace_back(EncodedPart{name, 0}).bytes;
}

// The parts in their order of display, each counted as the readers visit it; the header last.
std::vector<EncodedPart> visited_parts(MessageSource& source) {
  const auto schema = capnp::Schema::from<Root>();
  const auto root = source.reader().getRoot<capnp::DynamicStruct>(schema);
  std::vector<EncodedPart> parts;
  std::uint64_t header_words = 0;
  for (const auto& [field_name, part] : field_parts) {
    WordCounter counter;
    walk_field(root, schema.getFieldByName(std::string(field_name)), FieldPath(), counter);
    if (part == header_part) {
      header_words += counter.words();
    } else {
      part_bytes(parts, part) += counter.words() * word_bytes;
    }
  }
  // The root pointer and the root struct itself.
  const auto root_struct = root.as<capnp::AnyStruct>();
  header_words += 1 + (root_struct.getDataSection().size() + word_bytes - 1) / word_bytes +
                  root_struct.getPointerSection().size();
  parts.push_back({header_part, source.segment_table_bytes() + header_words * word_bytes});
  return parts;
}

}  // namespace

std::expected<EncodedSizes, quv_package::PackageError> measure_package(
    std::span<const std::uint8_t> package) {
  auto source = MessageSource::open(package);
  if (!source) return std::unexpected(source.error());
  EncodedSizes sizes{.message_bytes = source->message_bytes(), .parts = {}};
  try {
    sizes.parts = visited_parts(*source);
  } catch (const kj::Exception& exception) {
    const auto description = exception.getDescription();
    return std::unexpected(
        quv_package::PackageError::capnp({quv_package::CapnpError::Kind::Failed,
                                          std::string(description.begin(), description.end())}));
  } catch (const MessageDamage& damage) {
    return std::unexpected(quv_package::PackageError::capnp(
        {quv_package::CapnpError::Kind::Failed, damage.path + ": " + damage.description}));
  }
  // Objects that several pointers share are counted once per pointer, as the readers visit them;
  // capping each part by what is left keeps every share within the message.
  std::uint64_t left = sizes.message_bytes;
  for (auto& part : sizes.parts) {
    part.bytes = std::min(part.bytes, left);
    left -= part.bytes;
  }
  sizes.parts.push_back({not_read_part, left});
  return sizes;
}

}  // namespace quvpkg
