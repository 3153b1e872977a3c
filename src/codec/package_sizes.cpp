// Measuring a package message part by part: a walk, through the platform's reflection, over the
// fields the package schema names, in the order the readers read them. Each object the message's
// pointers share is walked once: a further pointer to it adds what it and everything under it
// hold to the bytes read twice, from a table of the totals of objects that hold pointers.
#include "quv_package/package_sizes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <capnp/any.h>
#include <capnp/dynamic.h>
#include <fmt/format.h>

#include "framing/message_reader.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"
#include "support/capnp_error.hpp"
#include "wire/damage_check.hpp"
#include "wire/schema_fields.hpp"
#include "wire/segments.hpp"

namespace quv_package {
namespace {

constexpr std::uint64_t word_bytes = sizeof(capnp::word);
constexpr std::string_view header_part = "header and framing";

// The root's fields in the order the readers read them, each with the part it belongs to; the
// header texts count with the root.
constexpr auto field_parts = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"target", header_part},
    {"compilerVersion", header_part},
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
});

std::uint64_t words_for_bytes(std::uint64_t bytes) {
  return (bytes + word_bytes - 1) / word_bytes;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A failure inside the walk, passing out through each level to collect its path.
struct WalkFailure {
  PackageError error;
};

// The words of a list's elements, by the size the list pointer gives them.
std::uint64_t element_words(capnp::ElementSize size, std::uint64_t count) {
  switch (size) {
    case capnp::ElementSize::VOID:
      return 0;
    case capnp::ElementSize::BIT:
      return (count + 63) / 64;
    case capnp::ElementSize::BYTE:
      return words_for_bytes(count);
    case capnp::ElementSize::TWO_BYTES:
      return words_for_bytes(2 * count);
    case capnp::ElementSize::FOUR_BYTES:
      return words_for_bytes(4 * count);
    case capnp::ElementSize::EIGHT_BYTES:
    case capnp::ElementSize::POINTER:
    case capnp::ElementSize::INLINE_COMPOSITE:
      break;
  }
  return count;
}

class SizeWalk {
 public:
  explicit SizeWalk(const detail::FramedMessage& message)
      : words_(message.words()),
        segments_(message.segments()),
        read_((words_.size() + 63) / 64, 0),
        walk_left_(record_bytes_bound(message.message_bytes()) / word_bytes),
        message_bytes_(message.message_bytes()) {}

  // Marks `count` words from `first` read; returns how many were not read before. Words outside
  // the message (a default value's) count nothing.
  std::uint64_t mark(const capnp::word* first, std::uint64_t count) {
    if (count == 0 || !inside(first)) return 0;
    std::uint64_t index = static_cast<std::uint64_t>(first - words_.data());
    const std::uint64_t end = std::min<std::uint64_t>(index + count, words_.size());
    std::uint64_t fresh = 0;
    while (index < end) {
      const std::uint64_t bit = index % 64;
      const std::uint64_t run = std::min<std::uint64_t>(64 - bit, end - index);
      const std::uint64_t mask = (run == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << run) - 1)
                                 << bit;
      auto& block = read_[index / 64];
      fresh += static_cast<std::uint64_t>(std::popcount(mask & ~block));
      block |= mask;
      index += run;
    }
    return fresh;
  }

  // Where the object that the pointer at `pointer` leads to starts: a struct's first word, a
  // list's first word (a struct list's tag). Only for pointers the platform's reader followed
  // already, so they are well-formed; null where that does not hold after all.
  [[nodiscard]] const capnp::word* target_of(const capnp::word* pointer) const {
    if (!inside(pointer)) return nullptr;
    const auto target = segments_.follow(pointer);
    if (!target || target->start >= target->segment.size()) return nullptr;
    return target->segment.data() + target->start;
  }

  // Every pointer field of `record`, which starts at `first`, and everything under them: the
  // words the readers read, repeats included. Words read for the first time are added to `fresh`.
  std::uint64_t pointer_fields(capnp::DynamicStruct::Reader record, const capnp::word* first,
                               std::uint64_t& fresh) {
    const auto sections = record.as<capnp::AnyStruct>();
    const std::uint64_t data_words = words_for_bytes(sections.getDataSection().size());
    const std::uint64_t pointers = sections.getPointerSection().size();
    std::uint64_t total = 0;
    for (const auto field : record.getSchema().getFields()) {
      const auto type = field.getType();
      if (!type.isText() && !type.isData() && !type.isList() && !type.isStruct()) continue;
      const std::uint64_t slot = field.getProto().getSlot().getOffset();
      if (slot >= pointers) continue;  // beyond a smaller pointer section: null
      const capnp::word* pointer = first == nullptr ? nullptr : first + data_words + slot;
      total = saturating_add(total, field_value(record, field, pointer, fresh));
    }
    return total;
  }

  // Field `field` of `record`, whose pointer lies at `pointer`, and everything under it.
  std::uint64_t field_value(capnp::DynamicStruct::Reader record, capnp::StructSchema::Field field,
                            const capnp::word* pointer, std::uint64_t& fresh) {
    const auto name = [&] { return wire::record_field_name(field.getProto().getName().cStr()); };
    try {
      if (!record.has(field)) return 0;
      return value(record.get(field), pointer == nullptr ? nullptr : target_of(pointer), fresh);
    } catch (WalkFailure& failure) {
      failure.error.in_field(name());
      throw;
    } catch (const kj::Exception& exception) {
      // What the reader refused, as the wire layer finds it at this field's pointer.
      const auto expected = wire::expectation_of(field.getType());
      const auto damage = pointer == nullptr || !expected
                              ? std::nullopt
                              : wire::damage_at(&segments_, pointer, *expected);
      throw WalkFailure{std::move(detail::capnp_failure(exception, damage).in_field(name()))};
    }
  }

  [[nodiscard]] std::uint64_t read_twice_words() const noexcept { return read_twice_; }

 private:
  [[nodiscard]] bool inside(const capnp::word* word) const {
    return word != nullptr && word >= words_.data() && word < words_.data() + words_.size();
  }

  // The object `value` at `first` and everything under it.
  std::uint64_t value(capnp::DynamicValue::Reader value, const capnp::word* first,
                      std::uint64_t& fresh) {
    switch (value.getType()) {
      case capnp::DynamicValue::TEXT:  // with its terminating zero
        return leaf(first, words_for_bytes(value.as<capnp::Text>().size() + 1), fresh);
      case capnp::DynamicValue::DATA:
        return leaf(first, words_for_bytes(value.as<capnp::Data>().size()), fresh);
      case capnp::DynamicValue::LIST:
        return list(value.as<capnp::DynamicList>(), first, fresh);
      case capnp::DynamicValue::STRUCT: {
        const auto record = value.as<capnp::DynamicStruct>();
        const auto sections = record.as<capnp::AnyStruct>();
        return container(
            first,
            words_for_bytes(sections.getDataSection().size()) + sections.getPointerSection().size(),
            fresh, [&](std::uint64_t& under) { return pointer_fields(record, first, under); });
      }
      default:
        return 0;
    }
  }

  std::uint64_t list(capnp::DynamicList::Reader list, const capnp::word* first,
                     std::uint64_t& fresh) {
    const auto any = list.as<capnp::AnyList>();
    const bool structs = list.getSchema().getElementType().isStruct();
    if (any.getElementSize() != capnp::ElementSize::INLINE_COMPOSITE) {
      const std::uint64_t words = element_words(any.getElementSize(), list.size());
      // A list of pointers read as structs: each element is one pointer.
      if (!structs || any.getElementSize() != capnp::ElementSize::POINTER || list.size() == 0) {
        return leaf(first, words, fresh);
      }
      return container(first, words, fresh,
                       [&](std::uint64_t& under) { return elements(list, first, 1, under); });
    }
    // The tag word, then the elements, all of one size. Only elements with pointers have anything
    // under them; a list of zero-size elements is one word, whatever its count.
    std::uint64_t each = 0;
    bool has_pointers = false;
    if (list.size() != 0) {
      const auto element = any.as<capnp::List<capnp::AnyStruct>>()[0];
      each = words_for_bytes(element.getDataSection().size()) + element.getPointerSection().size();
      has_pointers = structs && element.getPointerSection().size() != 0;
    }
    const std::uint64_t words = 1 + each * list.size();
    if (!has_pointers) return leaf(first, words, fresh);
    return container(first, words, fresh, [&](std::uint64_t& under) {
      return elements(list, first == nullptr ? nullptr : first + 1, each, under);
    });
  }

  // The struct elements of `list`, `each` words apart from `first` on.
  std::uint64_t elements(capnp::DynamicList::Reader list, const capnp::word* first,
                         std::uint64_t each, std::uint64_t& fresh) {
    std::uint64_t total = 0;
    for (unsigned index = 0; index < list.size(); ++index) {
      try {
        total = saturating_add(
            total, pointer_fields(list[index].as<capnp::DynamicStruct>(),
                                  first == nullptr ? nullptr : first + index * each, fresh));
      } catch (WalkFailure& failure) {
        failure.error.in_element(index);
        throw;
      }
    }
    return total;
  }

  // An object with nothing under it: read twice when its first word was read already.
  std::uint64_t leaf(const capnp::word* first, std::uint64_t words, std::uint64_t& fresh) {
    if (words == 0) return 0;
    if (is_read(first)) {
      read_twice_ = saturating_add(read_twice_, words);
      return words;
    }
    fresh += first_walk(first, words);
    return words;
  }

  // An object with pointers under it, counted with everything `under` counts beneath it: walked
  // the first time, added to the bytes read twice from its recorded total every further time.
  template <class Under>
  std::uint64_t container(const capnp::word* first, std::uint64_t words, std::uint64_t& fresh,
                          Under&& under) {
    if (words == 0) return 0;
    const auto recorded = totals_.find(first);
    if (first != nullptr && recorded != totals_.end()) {
      read_twice_ = saturating_add(read_twice_, recorded->second);
      return recorded->second;
    }
    fresh += first_walk(first, words);
    const std::uint64_t total = saturating_add(words, under(fresh));
    if (first != nullptr) totals_.emplace(first, total);
    return total;
  }

  [[nodiscard]] bool is_read(const capnp::word* first) const {
    if (!inside(first)) return false;
    const auto index = static_cast<std::uint64_t>(first - words_.data());
    return (read_[index / 64] >> (index % 64) & 1U) != 0;
  }

  // Marks an object read that the walk meets first, within what the walk may visit; returns its
  // words nothing read before, and counts the others as read twice.
  std::uint64_t first_walk(const capnp::word* first, std::uint64_t words) {
    if (words > walk_left_) {
      throw WalkFailure{PackageError::capnp(CapnpError{
          CapnpError::Kind::Failed,
          fmt::format("objects that overlap take more reading than readers allow for a message of "
                      "{} bytes",
                      message_bytes_)})};
    }
    walk_left_ -= words;
    const std::uint64_t new_words = mark(first, words);
    read_twice_ = saturating_add(read_twice_, words - new_words);
    return new_words;
  }

  std::span<const capnp::word> words_;
  const wire::Segments& segments_;
  std::vector<std::uint64_t> read_;  // one bit per word of the message: read already
  std::unordered_map<const capnp::word*, std::uint64_t> totals_;  // each container, and under it
  std::uint64_t walk_left_;  // words the walk may still visit for the first time
  std::uint64_t read_twice_ = 0;
  std::size_t message_bytes_;
};

std::uint64_t& part_bytes(std::vector<PackagePart>& parts, std::string_view name) {
  const auto found = std::ranges::find(parts, name, &PackagePart::name);
  if (found != parts.end()) return found->bytes;
  return parts.emplace_back(PackagePart{name, 0}).bytes;
}

std::expected<PackageSizes, PackageError> measure(detail::FramedMessage& message) {
  SizeWalk walk(message);
  // The segment table, the root pointer and the root struct.
  const capnp::word* table_start = message.words().data();
  const capnp::word* root_pointer = message.segments().root();
  std::uint64_t header_words =
      walk.mark(table_start, static_cast<std::uint64_t>(root_pointer - table_start) + 1);
  const auto root = message.root<application_capnp::Application>();
  const auto sections = capnp::AnyStruct::Reader(root);
  const capnp::word* root_struct = walk.target_of(root_pointer);
  header_words += walk.mark(root_struct, words_for_bytes(sections.getDataSection().size()) +
                                             sections.getPointerSection().size());

  const capnp::DynamicStruct::Reader record = root;
  const auto schema = record.getSchema();
  const std::uint64_t data_words = words_for_bytes(sections.getDataSection().size());
  PackageSizes sizes{.message_bytes = message.message_bytes()};
  try {
    for (const auto& [field_name, part] : field_parts) {
      std::uint64_t fresh = 0;
      const auto field = schema.getFieldByName(std::string(field_name));
      const capnp::word* pointer =
          root_struct == nullptr
              ? nullptr
              : root_struct + data_words + field.getProto().getSlot().getOffset();
      walk.field_value(record, field, pointer, fresh);
      if (part == header_part) {
        header_words += fresh;
      } else {
        part_bytes(sizes.parts, part) += fresh * word_bytes;
      }
    }
  } catch (WalkFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
  sizes.parts.push_back({header_part, header_words * word_bytes});
  std::uint64_t read_bytes = 0;
  for (const auto& part : sizes.parts) read_bytes += part.bytes;
  sizes.not_read_bytes = sizes.message_bytes - read_bytes;
  sizes.read_twice_bytes =
      walk.read_twice_words() > std::numeric_limits<std::uint64_t>::max() / word_bytes
          ? std::numeric_limits<std::uint64_t>::max()
          : walk.read_twice_words() * word_bytes;
  return sizes;
}

}  // namespace

std::expected<PackageSizes, PackageError> measure_package(std::span<const std::uint8_t> package) {
  return detail::guard_capnp([&]() -> std::expected<PackageSizes, PackageError> {
    auto message = detail::FramedMessage::parse(package);
    if (!message) return std::unexpected(std::move(message).error());
    return measure(*message);
  });
}

std::expected<MeasuredView, PackageError> open_measured(std::span<const std::uint8_t> package,
                                                        const ReadOptions& options) {
  std::optional<detail::FramedMessage> message;
  auto view = PackageView::open_source(package, options, message);
  if (!view) return std::unexpected(std::move(view).error());
  auto sizes = detail::guard_capnp([&] { return measure(*message); });
  return MeasuredView{.view = std::move(*view), .sizes = std::move(sizes)};
}

}  // namespace quv_package
