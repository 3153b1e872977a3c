// Converting message fields and lists into records, shared by the package and profile readers.
//
// - Every list is charged what the read keeps for it to the read's budget before its array is
//   allocated.
// - A failure learns where it happened as it passes out through each level: the field adds its
//   name, the list its element's index. Nothing is spent on the path until something fails.
// - The platform's getters throw for a malformed pointer; `FieldReads` catches that at the field
//   whose getter threw, so the failure names it too, and says what is wrong with that field's
//   pointer as the wire layer finds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <capnp/any.h>
#include <capnp/list.h>
#include <capnp/schema.h>
#include <kj/exception.h>

#include "quv_package/error.hpp"
#include "support/capnp_error.hpp"
#include "validation/record_budget.hpp"

namespace quv_package::detail {

template <class T>
inline constexpr bool is_expected = false;
template <class T>
inline constexpr bool is_expected<std::expected<T, PackageError>> = true;

// The platform's exception at record field `name` of `record`, a struct of `schema`, with the
// damage the wire layer finds at that field's pointer in the message this thread reads.
[[nodiscard]] PackageError field_failure(const kj::Exception& exception,
                                         capnp::AnyStruct::Reader record,
                                         capnp::StructSchema schema, std::string_view name);

// The fields of one record, read in order from `reader` (a generated struct reader that outlives
// this object); the first failure ends the reading.
template <class Reader>
class FieldReads {
 public:
  explicit FieldReads(const Reader& reader) noexcept : reader_(&reader) {}

  // Runs `read`, which reads field `name` into the record and returns nothing or an
  // std::expected<void, PackageError>, unless an earlier field failed. A failure, or an exception
  // of the platform inside `read`, becomes this field's failure.
  template <class Read>
  void operator()(std::string_view name, Read&& read) {
    if (failure_) return;
    try {
      if constexpr (is_expected<std::invoke_result_t<Read&&>>) {
        if (auto done = std::forward<Read>(read)(); !done) fail(std::move(done).error(), name);
      } else {
        std::forward<Read>(read)();
      }
    } catch (const kj::Exception& exception) {
      fail_at(exception, name);
    }
  }

  // Nothing when every field was read, the first failure otherwise.
  [[nodiscard]] std::expected<void, PackageError> finish() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return {};
  }

 private:
  // Out of line and cold: the path costs nothing until something fails.
  [[gnu::cold, gnu::noinline]] void fail(PackageError error, std::string_view name) {
    failure_ = std::move(error.in_field(name));
  }

  [[gnu::cold, gnu::noinline]] void fail_at(const kj::Exception& exception, std::string_view name) {
    fail(field_failure(exception, capnp::AnyStruct::Reader(*reader_),
                       capnp::Schema::from<typename Reader::Reads>(), name),
         name);
  }

  const Reader* reader_;
  std::optional<PackageError> failure_;
};

[[nodiscard]] inline std::expected<void, PackageError> read_numbers_into(
    std::vector<std::uint32_t>& numbers, capnp::List<std::uint32_t>::Reader list,
    RecordBudget& budget) {
  if (auto charged = budget.charge_list(list, sizeof(std::uint32_t)); !charged) return charged;
  numbers.reserve(list.size());
  for (const std::uint32_t number : list) numbers.push_back(number);
  return {};
}

[[nodiscard, gnu::cold, gnu::noinline]] inline std::unexpected<PackageError> element_failure(
    PackageError error, unsigned index) {
  error.in_element(index);
  return std::unexpected(std::move(error));
}

// Converts every element of `list` in order into `elements`, which then holds exactly those
// elements, stopping at the first failure, which then names the element's index.
// `convert(reader, element)` fills an element in place (a default one, or in a reused array one
// read before, every field of which it overwrites) and returns std::expected<void, PackageError>;
// or, for elements that cannot fail, `convert(reader)` returns the element. Each element is
// charged its record and `kept_beside` bytes that the read keeps elsewhere for it.
template <class Element, class List, class Convert>
[[nodiscard]] std::expected<void, PackageError> read_list_into(std::vector<Element>& elements,
                                                               List list, RecordBudget& budget,
                                                               Convert&& convert,
                                                               std::size_t kept_beside = 0) {
  if (auto charged = budget.charge_list(list, sizeof(Element) + kept_beside); !charged) {
    return charged;
  }
  // Elements already there are overwritten in place, so that an array read again keeps the
  // capacity of its elements' texts and lists; reserving first allocates exactly the count.
  elements.reserve(list.size());
  elements.resize(list.size());
  for (unsigned index = 0; index < list.size(); ++index) {
    if constexpr (std::is_invocable_v<Convert&, decltype(list[index]), Element&>) {
      if (auto done = convert(list[index], elements[index]); !done) {
        return element_failure(std::move(done).error(), index);
      }
    } else {
      elements[index] = convert(list[index]);
    }
  }
  return {};
}

// Charges `list` what `read_list_into` charges for it into a vector of `Element`, and runs
// `check(reader)`, which returns std::expected<void, PackageError>, on every element in order: the
// same failures with the same index, for a read that keeps none of the elements.
template <class Element, class List, class Check>
[[nodiscard]] std::expected<void, PackageError> check_list(List list, RecordBudget& budget,
                                                           Check&& check) {
  if (auto charged = budget.charge_list(list, sizeof(Element)); !charged) return charged;
  for (unsigned index = 0; index < list.size(); ++index) {
    if (auto done = check(list[index]); !done) {
      return element_failure(std::move(done).error(), index);
    }
  }
  return {};
}

// `convert(reader, record, budget)` bound to `budget`, as `read_list_into` calls converters.
template <class Convert>
auto with_budget(RecordBudget& budget, Convert convert) {
  return [&budget, convert](auto reader, auto& record) { return convert(reader, record, budget); };
}

}  // namespace quv_package::detail
