#include "dump_text_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <simdjson.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "byte_encoding.hpp"
#include "dump_stream_reader.hpp"
#include "package_json.hpp"

namespace quvpkg {
namespace {

namespace od = simdjson::ondemand;

}  // namespace

// Reads values laid out as dump writes them. Every `read` returns false, leaving the text to the
// strict reader, at the first thing that is not: a member out of field order, a missing or extra
// member, a value of another type or range, an escape it does not take. Segment data texts are
// measured and kept in `data`, not decoded.
class DumpLayoutReader {
 public:
  DumpLayoutReader(DataEncoding encoding, DumpSegmentSource& data)
      : encoding_(encoding), data_(data) {
    data_.encoding_ = encoding;
  }

  template <class T>
  bool read(od::value value, T& out) {
    if constexpr (std::same_as<T, bool>) {
      return value.get_bool().get(out) == simdjson::SUCCESS;
    } else if constexpr (std::unsigned_integral<T>) {
      std::uint64_t number = 0;
      if (value.get_uint64().get(number) != simdjson::SUCCESS) return false;
      if (number > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(number);
      return true;
    } else if constexpr (std::same_as<T, std::string>) {
      std::string_view text;
      if (!read_text(value, text)) return false;
      out.assign(text);
      return true;
    } else if constexpr (quv_package::DescribedEnum<T>) {
      std::string_view text;
      if (!read_text(value, text)) return false;
      const auto enumerant = quv_package::enumerant_from_name<T>(text);
      if (!enumerant) return false;
      out = *enumerant;
      return true;
    } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
      return read_bytes(value, out);
    } else if constexpr (quv_package::is_vector<T>::value) {
      od::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      for (auto element : array) {
        od::value item;
        if (std::move(element).get(item) != simdjson::SUCCESS) return false;
        if (!read(item, out.emplace_back())) return false;
      }
      return true;
    } else {
      static_assert(quv_package::DescribedRecord<T>, "no JSON form for this type");
      od::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      return read_fields(object, out, 0);
    }
  }

  // The members of `object` from position `first` on: exactly the fields of `record`, in order.
  template <class Record>
  bool read_fields(od::object& object, Record& record, std::size_t first) {
    static constexpr auto names = detail::field_names<Record>();
    std::size_t position = 0;
    for (auto member : object) {
      od::field field;
      if (std::move(member).get(field) != simdjson::SUCCESS) return false;
      if (position++ < first) {
        if (!preamble(field, position - 1)) return false;
        continue;
      }
      const std::size_t index = position - 1 - first;
      if (index >= names.size() || !field.key().is_equal(names[index])) return false;
      if (!read_member(field.value(), record, index)) return false;
    }
    return position == first + names.size();
  }

 private:
  template <class Record>
  bool read_member(od::value value, Record& record, std::size_t index) {
    return std::apply(
        [&](const auto&... field) {
          std::size_t i = 0;
          bool done = false;
          ((i++ == index ? (done = read(value, record.*(field.member)), true) : false) || ...);
          return done;
        },
        quv_package::Describe<Record>::fields);
  }

  // The document's "format" and "data_encoding", checked by the caller's preamble.
  bool preamble(od::field& field, std::size_t position) {
    static constexpr std::array<std::string_view, 2> keys = {"format", "data_encoding"};
    std::string_view text;
    if (!field.key().is_equal(keys[position]) || !read_text(field.value(), text)) return false;
    return position == 0 ? text == application_json_format : text == data_encoding_name(encoding_);
  }

  // The token of a text value without its quotes, as it stands in the document.
  static std::optional<std::string_view> raw_text(od::value& value) {
    std::string_view token = value.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                              token.back() == '\t')) {
      token.remove_suffix(1);
    }
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
    return token.substr(1, token.size() - 2);
  }

  // The characters of a text: as they stand when it has no escape, else unescaped. Texts holding
  // \u escapes or control characters are left to the strict reader, which alone words them.
  static bool read_text(od::value value, std::string_view& out) {
    const auto raw = raw_text(value);
    if (!raw ||
        std::ranges::any_of(*raw, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return false;
    }
    if (raw->find('\\') != std::string_view::npos) {
      if (raw->find("\\u") != std::string_view::npos) return false;
      return value.get_string().get(out) == simdjson::SUCCESS;
    }
    od::raw_json_string passed;
    out = *raw;
    return value.get_raw_json_string().get(passed) == simdjson::SUCCESS;
  }

  // Data texts are kept as they stand, to be decoded later: the decoders refuse quotes,
  // backslashes and control characters, so escaped data is left to the strict reader as well.
  bool read_bytes(od::value value, std::vector<std::uint8_t>& /*out*/) {
    const auto raw = raw_text(value);
    od::raw_json_string passed;
    if (!raw || value.get_raw_json_string().get(passed) != simdjson::SUCCESS) return false;
    const std::string_view text = *raw;
    const bool hex = encoding_ == DataEncoding::hex;
    const auto size = hex ? hex_decoded_size(text) : base64_decoded_size(text);
    if (!size) return false;
    data_.texts_.push_back(text);
    data_.sizes_.push_back(*size);
    return true;
  }

  DataEncoding encoding_;
  DumpSegmentSource& data_;
};

namespace {

// The encoding named by the document's second member, when the document opens as a dump does.
std::optional<DataEncoding> encoding_of(std::string_view text) {
  for (const auto encoding : {DataEncoding::hex, DataEncoding::base64}) {
    const std::string opening =
        fmt::format("{{\n  \"format\": \"{}\",\n  \"data_encoding\": \"{}\",",
                    application_json_format, data_encoding_name(encoding));
    if (text.starts_with(opening)) return encoding;
  }
  return std::nullopt;
}

bool structural(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
}

// Whether `text` has at most one structural character ({}[]:,) per 8 bytes, as dump's own layout
// has: indentation, names and values stand between them. simdjson indexes every one, 4 bytes each,
// before the quick pass reads a member; a denser text goes to the strict reader, whose memory
// follows the records, so the index stays within half the text. Counted 16 bytes at a time.
bool sparse_enough(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__x86_64__)
  // A plain array: std::array would drop the vector type's alignment attribute.
  const __m128i wanted[] = {_mm_set1_epi8('{'), _mm_set1_epi8('}'), _mm_set1_epi8('['),
                            _mm_set1_epi8(']'), _mm_set1_epi8(':'), _mm_set1_epi8(',')};
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i hits = _mm_setzero_si128();
    for (const __m128i& character : wanted) {
      hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, character));
    }
    count +=
        static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(hits))));
  }
#endif
  count += static_cast<std::size_t>(std::ranges::count_if(text.substr(i), structural));
  return count <= text.size() / 8;
}

}  // namespace

std::size_t DumpSegmentSource::size(std::size_t tile, std::size_t segment) const {
  return sizes_[position(tile, segment)];
}

std::expected<void, quv_package::PackageError> DumpSegmentSource::fill(
    std::size_t tile, std::size_t segment, std::span<std::uint8_t> data) {
  const std::size_t at = position(tile, segment);
  const bool hex = encoding_ == DataEncoding::hex;
  if (data.size() == sizes_[at] && (hex ? decode_hex_into(texts_[at], data.data())
                                        : decode_base64_into(texts_[at], data.data()))) {
    return {};
  }
  return std::unexpected(quv_package::PackageError::invalid(fmt::format(
      "tiles[{}].segments[{}].data is not {}", tile, segment, data_encoding_name(encoding_))));
}

std::optional<DumpLayout> dump_layout(std::span<const std::uint8_t> bytes, std::size_t readable) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto encoding = encoding_of(text);
  if (!encoding || text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES || !sparse_enough(text)) {
    return std::nullopt;
  }
  DumpLayout layout;
  if (readable < text.size() + simdjson::SIMDJSON_PADDING) {
    layout.data.padded_copy_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    layout.data.padded_copy_.assign(text);
    layout.data.padded_copy_.append(simdjson::SIMDJSON_PADDING, ' ');
    text = std::string_view(layout.data.padded_copy_).substr(0, text.size());
  }
  od::parser parser;
  od::document document;
  if (parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING)
          .get(document) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  od::object root;
  if (document.get_object().get(root) != simdjson::SUCCESS) return std::nullopt;
  DumpLayoutReader reader(*encoding, layout.data);
  if (!reader.read_fields(root, layout.records, 2)) return std::nullopt;
  // Nothing may follow the document.
  const char* rest = nullptr;
  if (document.current_location().get(rest) == simdjson::SUCCESS) return std::nullopt;
  auto& starts = layout.data.tile_starts_;
  starts.reserve(layout.records.tiles.size());
  std::size_t segments = 0;
  for (const auto& tile : layout.records.tiles) {
    starts.push_back(segments);
    segments += tile.segments.size();
  }
  return layout;
}

namespace detail {

std::optional<quv_package::Application> application_from_dump_layout(
    std::span<const std::uint8_t> text, std::size_t readable) {
  auto layout = dump_layout(text, readable);
  if (!layout) return std::nullopt;
  auto& tiles = layout->records.tiles;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    for (std::size_t s = 0; s < tiles[t].segments.size(); ++s) {
      auto& data = tiles[t].segments[s].data;
      data.resize(layout->data.size(t, s));
      if (!layout->data.fill(t, s, data)) return std::nullopt;
    }
  }
  return std::move(layout->records);
}

}  // namespace detail

std::expected<quv_package::Application, std::string> application_from_dump_text(
    std::span<const std::uint8_t> text, std::size_t readable) {
  if (auto application = detail::application_from_dump_layout(text, readable)) {
    return std::move(*application);
  }
  return read_dump_text(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace quvpkg
