#include "record_docs.hpp"

#include <algorithm>
#include <array>

namespace quv_package::python {
namespace {

struct Doc {
  std::string_view record;
  std::string_view field;  // empty for the record's own text
  const char* text;
};

// Generated from python/record_docs.txt, the one place the records' documentation is written.
constexpr auto docs = std::to_array<Doc>({
#include "record_docs_table.inc"
});

}  // namespace

const char* record_doc(std::string_view record, std::string_view field) {
  const auto found = std::ranges::find_if(
      docs, [&](const Doc& doc) { return doc.record == record && doc.field == field; });
  return found == docs.end() ? "" : found->text;
}

}  // namespace quv_package::python
