// Measuring a package message part by part: a walk over the fields the package schema names, in the
// order the readers read them, with each struct type's pointer fields planned once from the schema.
// The platform's untyped readers follow each pointer as the field's getter would, so the walk
// refuses what the readers refuse, in the same words. Each object the message's
// pointers share is walked once: a further pointer to it adds what it and everything under it
// hold to the bytes read twice, from a table of the totals of objects that hold pointers.
#include "quv_package/package_sizes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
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
#include "wire/segments.hpp"
#include "wire/struct_plan.hpp"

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

// The words of `record`'s data and pointer sections.
std::uint64_t struct_words(capnp::AnyStruct::Reader record) {
  return words_for_bytes(record.getDataSection().size()) + record.getPointerSection().size();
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

  // Every pointer field that `plan` names of `record`, which starts at `first`, and everything
  // under them: the words the readers read, repeats included. Words read for the first time are
  // added to `fresh`.
  std::uint64_t pointer_fields(capnp::AnyStruct::Reader record, const wire::StructPlan& plan,
                               const capnp::word* first, std::uint64_t& fresh) {
    const std::uint64_t data_words = words_for_bytes(record.getDataSection().size());
    const auto pointers = record.getPointerSection();
    std::uint64_t total = 0;
    for (const auto& field : plan.pointers) {
      if (field.slot >= pointers.size()) continue;  // beyond a smaller pointer section: null
      const capnp::word* pointer = first == nullptr ? nullptr : first + data_words + field.slot;
      total = saturating_add(total, field_value(pointers[field.slot], field, pointer, fresh));
    }
    return total;
  }

  // Field `field`, read from `value`, whose pointer lies at `pointer`, and everything under it.
  std::uint64_t field_value(capnp::AnyPointer::Reader value, const wire::PointerFieldPlan& field,
                            const capnp::word* pointer, std::uint64_t& fresh) {
    try {
      if (value.isNull()) return 0;
      return object(value, field, pointer == nullptr ? nullptr : target_of(pointer), fresh);
    } catch (WalkFailure& failure) {
      failure.error.in_field(field.name);
      throw;
    } catch (const kj::Exception& exception) {
      // What the reader refused, as the wire layer finds it at this field's pointer.
      const auto damage =
          pointer == nullptr ? std::nullopt : wire::damage_at(&segments_, pointer, field.expected);
      throw WalkFailure{std::move(detail::capnp_failure(exception, damage).in_field(field.name))};
    }
  }

  [[nodiscard]] std::uint64_t read_twice_words() const noexcept { return read_twice_; }

 private:
  [[nodiscard]] bool inside(const capnp::word* word) const {
    return word != nullptr && word >= words_.data() && word < words_.data() + words_.size();
  }

  // The object that `value` holds, read as `field`'s getter reads it, at `first`, and everything
  // under it.
  std::uint64_t object(capnp::AnyPointer::Reader value, const wire::PointerFieldPlan& field,
                       const capnp::word* first, std::uint64_t& fresh) {
    switch (field.expected.kind) {
      case wire::Expectation::Kind::text:  // with its terminating zero
        return leaf(first, words_for_bytes(value.getAs<capnp::Text>().size() + 1), fresh);
      case wire::Expectation::Kind::data:
        return leaf(first, words_for_bytes(value.getAs<capnp::Data>().size()), fresh);
      case wire::Expectation::Kind::list:
        return list(value.getAs<capnp::DynamicList>(field.list).as<capnp::AnyList>(),
                    field.structure, first, fresh);
      case wire::Expectation::Kind::structure:
        break;
    }
    const auto record = value.getAs<capnp::AnyStruct>();
    return container(first, struct_words(record), fresh, [&](std::uint64_t& under) {
      return pointer_fields(record, *field.structure, first, under);
    });
  }

  // A list at `first`, of structs of plan `element` when that is not null.
  std::uint64_t list(capnp::AnyList::Reader list, const wire::StructPlan* element,
                     const capnp::word* first, std::uint64_t& fresh) {
    const std::uint64_t count = list.size();
    const auto structs = list.as<capnp::List<capnp::AnyStruct>>();
    if (list.getElementSize() != capnp::ElementSize::INLINE_COMPOSITE) {
      const std::uint64_t words = element_words(list.getElementSize(), count);
      // A list of pointers read as structs: each element is one pointer.
      if (element == nullptr || list.getElementSize() != capnp::ElementSize::POINTER ||
          count == 0) {
        return leaf(first, words, fresh);
      }
      return container(first, words, fresh, [&](std::uint64_t& under) {
        return elements(structs, *element, first, 1, under);
      });
    }
    // The tag word, then the elements, all of one size. Only elements with pointers have anything
    // under them; a list of zero-size elements is one word, whatever its count.
    std::uint64_t each = 0;
    bool has_pointers = false;
    if (count != 0) {
      each = struct_words(structs[0]);
      has_pointers = element != nullptr && structs[0].getPointerSection().size() != 0;
    }
    const std::uint64_t words = 1 + each * count;
    if (!has_pointers) return leaf(first, words, fresh);
    return container(first, words, fresh, [&](std::uint64_t& under) {
      return elements(structs, *element, first == nullptr ? nullptr : first + 1, each, under);
    });
  }

  // The elements of `list`, structs of plan `plan`, `each` words apart from `first` on.
  std::uint64_t elements(capnp::List<capnp::AnyStruct>::Reader list, const wire::StructPlan& plan,
                         const capnp::word* first, std::uint64_t each, std::uint64_t& fresh) {
    std::uint64_t total = 0;
    for (unsigned index = 0; index < list.size(); ++index) {
      try {
        total = saturating_add(
            total, pointer_fields(list[index], plan,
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
    // A recorded object's first word was read, so most objects need no look-up.
    if (is_read(first)) {
      if (const auto recorded = totals_.find(first); recorded != totals_.end()) {
        read_twice_ = saturating_add(read_twice_, recorded->second);
        return recorded->second;
      }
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
  const auto root = capnp::AnyStruct::Reader(message.root<application_capnp::Application>());
  const capnp::word* root_struct = walk.target_of(root_pointer);
  header_words += walk.mark(root_struct, struct_words(root));

  const auto& plan = wire::struct_plan(capnp::Schema::from<application_capnp::Application>());
  const std::uint64_t data_words = words_for_bytes(root.getDataSection().size());
  const auto pointers = root.getPointerSection();
  PackageSizes sizes{.message_bytes = message.message_bytes()};
  try {
    for (const auto& [field_name, part] : field_parts) {
      const auto& field = plan.field(field_name);
      std::uint64_t fresh = 0;
      if (field.slot < pointers.size()) {  // beyond a smaller pointer section: null
        walk.field_value(pointers[field.slot], field,
                         root_struct == nullptr ? nullptr : root_struct + data_words + field.slot,
                         fresh);
      }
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
