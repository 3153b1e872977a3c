/*
 * Turns a dump's JSON text into a quv_package::Application through nlohmann's SAX interface,
 * building records as events arrive instead of building a document first. TextSource feeds bytes
 * from memory or from a descriptor, read 64 KiB at a time, through SourceIterator into the parser.
 * DumpEvents keeps a stack of Frame objects, and the innermost one receives each key, scalar,
 * opening and closing. TopFrame requires an object and hands it to DocumentFrame, which checks
 * "format" and "data_encoding" and passes every other member to a RecordFrame over Application;
 * RecordFrame and ArrayFrame recurse by field type through open_into. The shared Reading carries
 * the encoding, and segment data read before it is named is kept as raw text and decoded once it
 * arrives.
 */
#include "dump_stream_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <concepts>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "json_mapping.hpp"
#include "json_text.hpp"
#include "package_json.hpp"
#include "tool_error.hpp"

namespace quvpkg {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Fault = std::optional<std::string>;

// 1 << 16 is 65536 bytes, the size of each read() from a descriptor.
constexpr std::size_t chunk_bytes = std::size_t{1} << 16;
constexpr std::string_view format_key = "format";
constexpr std::string_view encoding_key = "data_encoding";
// A default-constructed path at the document root; every field and element path in this file is
// built from it.
const FieldPath document_path;

// The text's bytes, handed to the parser one at a time from memory or from a descriptor read a
// chunk at a time, with the place of the last one handed out.
class TextSource {
 public:
  explicit TextSource(std::string_view text) : chunk_(text) {}
  // Reads the first chunk at once, so an empty stream or a failed first read is already at_end()
  // when parsing starts.
  explicit TextSource(int descriptor) : descriptor_(descriptor), buffer_(chunk_bytes) { fill(); }

  [[nodiscard]] bool at_end() const { return at_ == chunk_.size(); }
  [[nodiscard]] char current() const { return chunk_[at_]; }
  void advance() {
    const char byte = chunk_[at_++];
    if (byte == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    // Only the first NUL is kept. offset_ counts bytes across all chunks and never resets, while
    // line_ and column_ follow newlines.
    if (byte == '\0' && !nul_at_) nul_at_ = offset_;
    ++offset_;
    // When the chunk runs out, a descriptor source reads the next one. A memory source has
    // descriptor_ -1, so it simply ends.
    if (at_end() && descriptor_ >= 0) fill();
  }

  [[nodiscard]] std::size_t line() const { return line_; }
  [[nodiscard]] std::size_t column() const { return column_; }
  [[nodiscard]] std::optional<std::size_t> nul_at() const { return nul_at_; }
  [[nodiscard]] int read_error() const { return read_error_; }

 private:
  void fill() {
    ssize_t count = 0;
    do {
      count = ::read(descriptor_, buffer_.data(), buffer_.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) read_error_ = errno;
    // On end of file or failure the chunk becomes empty, so at_end() holds and the parser sees the
    // input end. read_source tells the two apart by read_error_.
    chunk_ = std::string_view(buffer_.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
    at_ = 0;
  }

  std::string_view chunk_;
  std::size_t at_ = 0;
  int descriptor_ = -1;
  std::vector<char> buffer_;
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::optional<std::size_t> nul_at_;
  int read_error_ = 0;
};

// A source as the parser reads it: an input iterator, equal to the end one once the source ends.
class SourceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  SourceIterator() = default;
  explicit SourceIterator(TextSource& source) : source_(&source) {}

  char operator*() const { return source_->current(); }
  SourceIterator& operator++() {
    source_->advance();
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator before = *this;
    source_->advance();
    return before;
  }
  // Only "ended or not" is compared, so any source that has run dry equals the default-constructed
  // end iterator passed to sax_parse.
  bool operator==(const SourceIterator& other) const { return ended() == other.ended(); }

 private:
  [[nodiscard]] bool ended() const { return source_ == nullptr || source_->at_end(); }

  TextSource* source_ = nullptr;
};

// What the frames share: the data encoding, once the document has named it.
struct Reading {
  // Empty until the document's "data_encoding" member has been read and accepted.
  std::optional<DataEncoding> encoding;
};

// Reads one container of the document: the values at its places as the parser reports them.
class Frame {
 public:
  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  virtual ~Frame() = default;

  // A member's name, in an object.
  [[nodiscard]] virtual Fault key(const std::string& name) = 0;
  // A scalar at the next place.
  [[nodiscard]] virtual Fault scalar(Json value) = 0;
  // A container opening at the next place: the frame that reads it.
  [[nodiscard]] virtual std::unique_ptr<Frame> open(bool object) = 0;
  // The end of this container.
  [[nodiscard]] virtual Fault close() = 0;
};

// A container the layout has no place for, read only to its end, where its fault is reported.
class SkipFrame final : public Frame {
 public:
  explicit SkipFrame(Fault fault) : fault_(std::move(fault)) {}
  Fault key(const std::string&) override { return {}; }
  Fault scalar(Json) override { return {}; }
  // Containers nested in a skipped one carry no fault, so only the outermost skipped container
  // reports.
  std::unique_ptr<Frame> open(bool) override { return std::make_unique<SkipFrame>(Fault()); }
  // The fault surfaces at the closing bracket, after everything inside has been consumed.
  Fault close() override { return fault_; }

 private:
  Fault fault_;
};

Fault fault_of(const JsonResult<void>& result) {
  if (result) return {};
  return result.error().text();
}

template <class T>
Fault scalar_into(const Reading& reading, Json value, const FieldPath& path, T& out) {
  if constexpr (std::same_as<T, Bytes>) {
    if (!reading.encoding) {  // kept as text, decoded once the document names its encoding
      if (!value.is_string())
        return detail::type_error(path, "a hexadecimal or base64 text").text();
      // The text's characters are copied as bytes, undecoded. decode_kept_data turns them into
      // real bytes once the encoding is known.
      const auto& text = value.get_ref<const std::string&>();
      out.assign(text.begin(), text.end());
      return {};
    }
  }
  // Covers every non-byte type, and byte data once the encoding is known; hex is passed only when
  // no encoding has been named.
  return fault_of(from_json(value, path, reading.encoding.value_or(DataEncoding::hex), out));
}

template <class T>
std::unique_ptr<Frame> open_into(Reading& reading, bool object, const FieldPath& path, T& out);

template <class Record>
class RecordFrame final : public Frame {
 public:
  // In Describe<Record>::fields order, so a name's index here is also its field's index in
  // with_member.
  static constexpr auto names = detail::field_names<Record>();

  RecordFrame(Reading& reading, const FieldPath& path, Record& out)
      : reading_(reading), path_(path), out_(out) {}

  Fault key(const std::string& name) override {
    const auto found = std::ranges::find(names, name);
    // An unknown name is refused at the key itself, before its value is read.
    if (found == names.end()) return JsonError{path_.field(name).text(), "unknown field"}.text();
    member_ = static_cast<std::size_t>(found - names.begin());
    if (seen_[member_]) return "duplicate member \"" + name + "\"";
    seen_[member_] = true;
    return {};
  }

  Fault scalar(Json value) override {
    return with_member<Fault>([&](auto& member, const FieldPath& path) {
      return scalar_into(reading_, std::move(value), path, member);
    });
  }

  std::unique_ptr<Frame> open(bool object) override {
    return with_member<std::unique_ptr<Frame>>([&](auto& member, const FieldPath& path) {
      return open_into(reading_, object, path, member);
    });
  }

  Fault close() override {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Reports the first unseen field in declaration order: with fields a, b, c and only b
      // present, the fault names a.
      if (!seen_[i]) return JsonError{path_.field(names[i]).text(), "missing field"}.text();
    }
    return {};
  }

 private:
  // What `read(member, path)` gives for the member named last. Its path is kept here, since a
  // child frame that reads the member refers to it.
  template <class Result, class Read>
  Result with_member(const Read& read) {
    // The child frame keeps a reference to this path. Replacing it on the next member is fine
    // because the parser has already closed that child before the parent's next key.
    member_path_.emplace(path_.field(names[member_]));
    Result result{};
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
          // The || fold stops after the matching index, so exactly one field is read; with member_
          // 2, only the third field is passed to `read`.
          static_cast<void>(
              ((i++ == member_ ? (result = read(out_.*(field.member), *member_path_), true)
                               : false) ||
               ...));
        },
        quv_package::Describe<Record>::fields);
    return result;
  }

  Reading& reading_;
  const FieldPath& path_;
  Record& out_;
  std::size_t member_ = 0;
  std::bitset<names.size()> seen_;
  std::optional<FieldPath> member_path_;
};

template <class Vector>
class ArrayFrame final : public Frame {
 public:
  ArrayFrame(Reading& reading, const FieldPath& path, Vector& out)
      : reading_(reading), path_(path), out_(out) {
    // Starts from empty, so the array's elements alone make up the vector, appended in order.
    out_.clear();
  }

  Fault key(const std::string&) override { return {}; }  // the parser gives arrays no names
  Fault scalar(Json value) override {
    auto& element = out_.emplace_back();
    // The path of the element just added: the third scalar gets index 2.
    const FieldPath path = path_.element(out_.size() - 1);
    return scalar_into(reading_, std::move(value), path, element);
  }
  std::unique_ptr<Frame> open(bool object) override {
    auto& element = out_.emplace_back();
    // Kept in the frame for the same reason as member_path_: the child frame reads through a
    // reference to it.
    element_path_.emplace(path_.element(out_.size() - 1));
    return open_into(reading_, object, *element_path_, element);
  }
  Fault close() override { return {}; }

 private:
  Reading& reading_;
  const FieldPath& path_;
  Vector& out_;
  std::optional<FieldPath> element_path_;
};

template <class T>
std::unique_ptr<Frame> open_into(Reading& reading, bool object, const FieldPath& path, T& out) {
  if constexpr (quv_package::DescribedRecord<T>) {
    if (object) return std::make_unique<RecordFrame<T>>(reading, path, out);
  } else if constexpr (quv_package::is_vector<T>::value && !std::same_as<T, Bytes>) {
    if (!object) return std::make_unique<ArrayFrame<T>>(reading, path, out);
  }
  // The mapping's own refusal of a value of this kind, given once the value is read.
  T unused{};
  // When the container's kind does not fit T, from_json is run on an empty container of that kind
  // only to get the mapping's own wording. Any fault it gives is reported when the skipped
  // container closes.
  return std::make_unique<SkipFrame>(
      fault_of(from_json(object ? Json::object() : Json::array(), path,
                         reading.encoding.value_or(DataEncoding::hex), unused)));
}

// Decodes segment data read before the document named its encoding, kept as text until now.
Fault decode_kept_data(quv_package::Application& application, DataEncoding encoding) {
  // The paths are rebuilt as tiles[t].segments[s].data, so a decode failure names the same place
  // the strict mapping would.
  const FieldPath tiles = document_path.field("tiles");
  for (std::size_t t = 0; t < application.tiles.size(); ++t) {
    const FieldPath tile = tiles.element(t);
    const FieldPath segments = tile.field("segments");
    auto& list = application.tiles[t].segments;
    for (std::size_t s = 0; s < list.size(); ++s) {
      auto& data = list[s].data;
      // Only segments read before "data_encoding" are here; the kept bytes are wrapped back into a
      // JSON string for bytes_from_json.
      const Json text(std::string(data.begin(), data.end()));
      const FieldPath segment = segments.element(s);
      auto decoded = detail::bytes_from_json(text, segment.field("data"), encoding);
      if (!decoded) return decoded.error().text();
      data = std::move(*decoded);
    }
  }
  return {};
}

// The document object: its format and data encoding, then the package's fields.
class DocumentFrame final : public Frame {
 public:
  DocumentFrame(Reading& reading, quv_package::Application& out)
      : reading_(reading), out_(out), fields_(reading, document_path, out) {}

  Fault key(const std::string& name) override {
    // These two names are taken here; any other name goes to the Application record frame, which
    // refuses unknown names.
    current_ = name == format_key     ? Member::format
               : name == encoding_key ? Member::encoding
                                      : Member::field;
    if (current_ == Member::field) return fields_.key(name);
    bool& seen = current_ == Member::format ? format_seen_ : encoding_seen_;
    if (seen) return "duplicate member \"" + name + "\"";
    seen = true;
    return {};
  }

  Fault scalar(Json value) override {
    switch (current_) {
      case Member::format:
        return fault_of(detail::check_format(value));
      case Member::encoding: {
        const auto encoding = detail::read_encoding(value);
        if (!encoding) return encoding.error().text();
        reading_.encoding = *encoding;
        // From here on reading_.encoding is set, so data read later is decoded at once by
        // scalar_into and only earlier data needs this pass.
        return decode_kept_data(out_, *encoding);
      }
      case Member::field:
        break;
    }
    return fields_.scalar(std::move(value));
  }

  std::unique_ptr<Frame> open(bool object) override {
    const Json container = object ? Json::object() : Json::array();
    switch (current_) {
      case Member::format:
        // A container given for "format" or "data_encoding" is skipped and reported at its end,
        // worded by the same checks the scalar path uses.
        return std::make_unique<SkipFrame>(fault_of(detail::check_format(container)));
      case Member::encoding: {
        const auto encoding = detail::read_encoding(container);
        return std::make_unique<SkipFrame>(encoding ? Fault() : encoding.error().text());
      }
      case Member::field:
        break;
    }
    return fields_.open(object);
  }

  Fault close() override {
    // Checked in a fixed order: "format", then "data_encoding", then the record's own fields.
    if (!format_seen_) return JsonError{std::string(format_key), "missing field"}.text();
    if (!encoding_seen_) return JsonError{std::string(encoding_key), "missing field"}.text();
    return fields_.close();
  }

 private:
  enum class Member : std::uint8_t { format, encoding, field };

  Reading& reading_;
  quv_package::Application& out_;
  RecordFrame<quv_package::Application> fields_;
  Member current_ = Member::field;
  bool format_seen_ = false;
  bool encoding_seen_ = false;
};

// Where the document itself goes: it must be an object.
class TopFrame final : public Frame {
 public:
  TopFrame(Reading& reading, quv_package::Application& out) : reading_(reading), out_(out) {}

  Fault key(const std::string&) override { return {}; }
  Fault scalar(Json) override { return refusal(); }
  std::unique_ptr<Frame> open(bool object) override {
    if (object) return std::make_unique<DocumentFrame>(reading_, out_);
    return std::make_unique<SkipFrame>(refusal());
  }
  Fault close() override { return {}; }

 private:
  static std::string refusal() { return detail::type_error(document_path, "an object").text(); }

  Reading& reading_;
  quv_package::Application& out_;
};

// The parser's events, handed to the frame of the innermost open container.
class DumpEvents {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DumpEvents(const TextSource& source) : source_(source) {
    // TopFrame stays at the bottom of the stack. Closing the document pops only the DocumentFrame.
    frames_.push_back(std::make_unique<TopFrame>(reading_, application_));
  }

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return scalar(Json(value)); }
  bool string(string_t& value) { return scalar(Json(std::move(value))); }
  bool binary(binary_t& value) { return scalar(Json(std::move(value))); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) { return passed(frames_.back()->key(name)); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // Returning false makes sax_parse stop and return false; the parser's wording is kept in
    // fault_.
    fault_ = detail::parser_message(error.what());
    return false;
  }

  [[nodiscard]] const std::string& fault() const { return fault_; }
  [[nodiscard]] quv_package::Application take() { return std::move(application_); }

 private:
  bool passed(Fault fault) {
    if (!fault) return true;
    fault_ = std::move(*fault);
    return false;
  }

  bool scalar(Json value) { return passed(frames_.back()->scalar(std::move(value))); }

  bool open(bool object) {
    // The top frame holds no container; the parser has just read the opening bracket.
    if (frames_.size() - 1 == max_json_depth) {
      fault_ = detail::too_deep_message(source_.line(), source_.column());
      return false;
    }
    // The enclosing frame decides what reads the new container: a record, an array or a skip
    // frame.
    frames_.push_back(frames_.back()->open(object));
    return true;
  }

  bool close() {
    // The frame's fault is taken before the frame is popped, and the frame is popped whether or
    // not there is a fault.
    Fault fault = frames_.back()->close();
    frames_.pop_back();
    return passed(std::move(fault));
  }

  const TextSource& source_;
  Reading reading_;
  quv_package::Application application_;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::string fault_;
};

std::expected<quv_package::Application, std::string> read_source(TextSource& source) {
  DumpEvents events(source);
  // True only when the whole text was parsed and no handler call returned false.
  if (Json::sax_parse(SourceIterator(source), SourceIterator(), &events)) return events.take();
  // A failed read looks like an early end of text to the parser, so the system's error text takes
  // precedence over the parser's message.
  if (source.read_error() != 0) return std::unexpected(os_error_text(source.read_error()));
  // A NUL byte makes the parser fail, and its byte offset is reported in place of the parser's
  // message.
  if (const auto nul = source.nul_at()) return std::unexpected(detail::nul_byte_message(*nul));
  return std::unexpected(events.fault());
}

}  // namespace

std::expected<quv_package::Application, std::string> read_dump_text(std::string_view text) {
  // Memory text is scanned for NUL before any parsing: for "ab\0" the offset reported is 2.
  if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
    return std::unexpected(detail::nul_byte_message(
        static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())));
  }
  TextSource source(text);
  return read_source(source);
}

std::expected<quv_package::Application, std::string> read_dump_stream(int descriptor) {
  // Parsing pulls from the descriptor until the parser stops; nothing here closes the descriptor.
  TextSource source(descriptor);
  return read_source(source);
}

}  // namespace quvpkg
