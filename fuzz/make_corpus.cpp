// Writes the seed corpora of the fuzz targets, one directory per target under the directory given
// as the only argument, every input made by the library's own writers:
//
// - application_read: the sample, a package that sets every field, the stored legacy package, and
//   the full package in canonical and minimal forms, split into many segments and reached through
//   far and double-far pointers;
// - profile_read and profile_stream: an empty and a full report, the full one under every older
//   schema version, in canonical and minimal forms, in many segments and through far pointers;
// - pack_json: the sample, the full and the legacy package as the tool dumps them, in every data
//   encoding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <capnp/schema.h>

#include "fixtures.hpp"
#include "full_report.hpp"
#include "json_text.hpp"
#include "legacy_package.hpp"
#include "message_shapes.hpp"
#include "package_json.hpp"
#include "quv_package/quv_package.hpp"
#include "quvpkg_json_oracle.hpp"
#include "sample.hpp"

namespace quv_package::fuzz {
namespace {

using testing_support::Bytes;
using testing_support::canonical;
using testing_support::double_far_root;
using testing_support::far_root;
using testing_support::full_report;
using testing_support::minimal;
using testing_support::resegmented;
using testing_support::written;

[[noreturn]] void die(std::string_view what) {
  std::fprintf(stderr, "make_corpus: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(EXIT_FAILURE);
}

// The report message with another `schema_version`, the root struct's first data word.
Bytes with_profile_version(Bytes message, std::uint32_t version) {
  constexpr std::size_t version_at = 8 + sizeof(capnp::word);  // table, root pointer
  for (unsigned byte = 0; byte < 4; ++byte) {
    message.at(version_at + byte) = static_cast<std::uint8_t>(version >> (8 * byte));
  }
  return message;
}

class Corpus {
 public:
  explicit Corpus(std::filesystem::path root) : root_(std::move(root)) {}

  void add(std::string_view target, std::string_view name, std::span<const std::uint8_t> bytes) {
    const auto directory = root_ / target;
    std::filesystem::create_directories(directory);
    std::ofstream file(directory / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) die("cannot write " + (directory / name).string());
  }

  void add(std::string_view target, std::string_view name, std::string_view text) {
    add(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  // The message as written, in canonical and minimal forms, split into small segments, and behind
  // far and double-far roots.
  void add_message_shapes(std::string_view target, std::string_view name, const Bytes& message,
                          capnp::StructSchema root) {
    const std::string stem(name);
    add(target, stem, message);
    add(target, stem + ".canonical", canonical(message));
    const Bytes compact = minimal(message, root);
    add(target, stem + ".minimal", compact);
    add(target, stem + ".minimal.segments_of_4", resegmented(compact, 4));
    for (const unsigned segment_words : {1U, 4U, 16U}) {
      add(target, stem + ".segments_of_" + std::to_string(segment_words),
          resegmented(message, segment_words));
    }
    add(target, stem + ".far_root", far_root(message));
    add(target, stem + ".double_far_root", double_far_root(message));
  }

 private:
  std::filesystem::path root_;
};

void add_application_seeds(Corpus& corpus) {
  constexpr std::string_view target = "application_read";
  corpus.add(target, "sample", written(testing_support::sample()));
  corpus.add(target, "legacy", testing_support::legacy_package);
  corpus.add_message_shapes(target, "full", written(testing_support::full_package()),
                            capnp::Schema::from<application_capnp::Application>());
}

void add_profile_seeds(Corpus& corpus) {
  const Bytes full = written(full_report());
  for (const std::string_view target : {"profile_read", "profile_stream"}) {
    corpus.add(target, "empty", written(ProfileReport{}));
    corpus.add_message_shapes(target, "full", full, capnp::Schema::from<profile_capnp::Profile>());
    for (std::uint32_t version = oldest_profile_schema_version; version < profile_schema_version;
         ++version) {
      corpus.add(target, "full.version_" + std::to_string(version),
                 with_profile_version(full, version));
    }
  }
}

void add_pack_seeds(Corpus& corpus) {
  constexpr std::string_view target = "pack_json";
  const auto legacy = Application::read(testing_support::legacy_package);
  if (!legacy) die(legacy.error().message());
  const std::pair<std::string_view, Application> packages[] = {
      {"sample", testing_support::sample()},
      {"full", testing_support::full_package()},
      {"legacy", *legacy},
  };
  for (const auto& [name, package] : packages) {
    for (const auto encoding :
         {quvpkg::DataEncoding::hex, quvpkg::DataEncoding::base64, quvpkg::DataEncoding::omit}) {
      corpus.add(
          target,
          std::string(name) + "." + std::string(quvpkg::data_encoding_name(encoding)) + ".json",
          quvpkg::dump_text(package, encoding));
    }
  }
}

}  // namespace
}  // namespace quv_package::fuzz

int main(int argc, char** argv) {
  using namespace quv_package::fuzz;
  if (argc != 2) die("usage: make_corpus OUTPUT_DIRECTORY");
  Corpus corpus(argv[1]);
  add_application_seeds(corpus);
  add_profile_seeds(corpus);
  add_pack_seeds(corpus);
  return EXIT_SUCCESS;
}
