#pragma once
// The pieces every record reader is made of: the text reader (one pass over
// the bytes, positions, the depth budget, syntax errors), the buffered copy
// of a value kept while a tagged record or a flattened part is read, and the
// error builders. Record readers in record.h drive these; hand-written
// readers may use them too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/read_error.h"
#include "base/json/value.h"

namespace sorvani::json {

// A buffered JSON value: one value kept in memory with every object member
// in the order written, repeated keys included, and numbers of the kind
// they were written as.
struct ContentMember;

struct Content {
  using Kind = Value::Kind;
  // Compiled once in reader.cpp, as Value's are.
  Content() = default;
  Content(const Content& other);
  Content(Content&& other) noexcept;
  Content& operator=(const Content& other);
  Content& operator=(Content&& other) noexcept;
  ~Content();

  Kind kind = Kind::Null;
  union {
    bool boolean;
    std::uint64_t unsigned_;
    std::int64_t negative;
    double real;
  } number{.unsigned_ = 0};
  std::string string;
  std::vector<Content> items;
  std::vector<ContentMember> members;
};

// One member of a buffered object: its key and its value.
struct ContentMember {
  ContentMember() = default;
  ContentMember(std::string key, Content value)
      : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  Content second;
};

// A value tree copied into the buffered form (keys in the tree's order).
Content content_from_value(const Value& value);
Value value_from_content(Content content);
// The same, each object keeping the order its keys were written in (see
// Value::written_order); the buffered value must not repeat a key.
Value value_from_content_as_written(Content content);
// The first key repeated within one object of the buffered value, if any.
const std::string* repeated_key(const Content& content);

// ---- error builders (message only, no position; all data errors) ----

ReadError json_missing_field(std::string_view key);
ReadError json_duplicate_field(std::string_view key);
// "unknown variant `NAME`, expected LIST" with LIST "`a`", "`a` or `b`" or
// "one of `a`, `b`, `c`".
ReadError json_unknown_variant(std::string_view name,
                               std::span<const std::string_view> names);
ReadError json_invalid_length(std::size_t length, std::string_view expected);
ReadError json_invalid_type(std::string_view found, std::string_view expected);
ReadError json_invalid_value(std::string_view found, std::string_view expected);
// The invalid-type error for a value of a tree or of a buffered value.
ReadError json_value_invalid_type(const Value& found, std::string_view expected);
ReadError content_invalid_type(const Content& found, std::string_view expected);

// The found part of messages: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"text\"", "sequence", "map".
std::string found_text(const Value& value);
std::string found_text(const Content& value);
std::string found_float(double value);
std::string found_string(std::string_view text);
// The text between double quotes as messages show a name the producer
// typed: \0 \t \r \n \" \\ and \u{x} for characters that do not show.
std::string debug_quoted(std::string_view text);

// "struct X with 1 element" / "... with N elements".
std::string with_elements(std::string_view expected, std::size_t count);

// ---- the error slot and the path of the value being read ----

class ReadState {
 public:
  bool failed() const { return failed_; }
  ReadError& error() { return error_; }
  // Records a data error (no position); returns false for `return fail(...)`.
  bool fail(ReadError error);

  // Path tracking for request bodies: "moves[2].program".
  void track_path() { tracking_ = true; }
  bool tracking() const { return tracking_; }
  void push_key(std::string_view key) {
    if (tracking_) path_.emplace_back(std::string(key), kKey);
  }
  void push_index(std::size_t index) {
    if (tracking_) path_.emplace_back(std::to_string(index), kIndex);
  }
  void push_unknown() {
    if (tracking_) path_.emplace_back("?", kUnknown);
  }
  void pop() {
    if (tracking_) path_.pop_back();
  }
  // The path where the error was met, "" when it has no segment to show.
  const std::string& error_path() const { return error_path_; }

 protected:
  bool set_error(ReadError error);

 private:
  enum SegmentKind { kKey, kIndex, kUnknown };
  bool failed_ = false;
  ReadError error_;
  bool tracking_ = false;
  std::vector<std::pair<std::string, SegmentKind>> path_;
  std::string error_path_;
};

// The syntax and end-of-input errors of the text reader.
enum class SyntaxCode {
  EofList, EofObject, EofString, EofValue, ExpectedColon, ExpectedListEnd,
  ExpectedObjectEnd, ExpectedIdent, ExpectedValue, ExpectedQuote,
  InvalidEscape, InvalidNumber, NumberOutOfRange, InvalidCodePoint,
  ControlCharacter, KeyMustBeString, LoneSurrogate, TrailingComma,
  TrailingCharacters, UnexpectedEndOfHexEscape, RecursionLimit,
};
std::string_view syntax_message(SyntaxCode code);

// A number as written: unsigned, negative or float.
struct Number {
  Value::Kind kind = Value::Kind::Unsigned;
  std::uint64_t unsigned_ = 0;
  std::int64_t negative = 0;
  double real = 0;
};

class TextReader : public ReadState {
 public:
  explicit TextReader(std::string_view bytes) : bytes_(bytes) {}

  // Skips white space; the next byte, or -1 at the end of the text.
  int peek();
  void eat() { ++index_; }
  std::size_t index() const { return index_; }

  // Errors with the position of the next byte (counted) or of the last
  // byte consumed; both return false.
  bool fail_at_peek(SyntaxCode code);
  bool fail_here(SyntaxCode code);
  // Gives an error without a position the reader's current position.
  bool fix_position();
  // The invalid-type error for the value that starts at the next byte
  // (scalars are consumed to describe them); at a byte that starts no
  // value, "expected value".
  bool invalid_type_at_peek(std::string_view expected);
  // The data error `error` at the reader's current position.
  bool fail_here(ReadError error);

  // One unit of the depth budget for the '[' or '{' at the next byte.
  bool enter();
  void leave() { ++depth_; }

  // Each of these starts at the next byte (white space skipped).
  bool parse_string(std::string& out);  // the next byte must be '"'
  bool parse_number(Number& out);       // '-' or a digit
  bool parse_ident(std::string_view rest);

  // Arrays: call after '[' was consumed; 1 when an element follows, 0 at
  // the closing bracket (not consumed), -1 on error.
  int next_element(bool& first);
  // Objects: after '{'; 1 with `key` read, 0 at '}' (not consumed), -1.
  int next_key(bool& first, std::string& key);
  bool colon();
  // Closing a container. With ok == false the error already set is kept,
  // but the reader still moves past white space and the closing bracket
  // when it stands there, as the position of that error depends on it.
  bool end_array(bool ok);
  bool end_object(bool ok);

  // Checks the next value for being well-formed, with no depth limit.
  bool skip_value();
  bool parse_content(Content& out);
  bool parse_value(Value& out);
  // A value whose objects keep the order their keys were written in; a key
  // repeated within one object is a "duplicate field" error at that key.
  bool parse_value_as_written(Value& out);
  // Only white space may follow the top value.
  bool finish();

  std::pair<std::size_t, std::size_t> position_of(std::size_t index) const;

 private:
  bool fail_at(std::size_t index, SyntaxCode code);
  bool parse_content(Content& out, bool refuse_repeats);
  bool parse_string_body(std::string& out);
  bool skip_string_body();
  bool parse_escape(std::string& out);
  bool decode_hex(std::uint16_t& out);
  bool scan_number(Number* out);
  bool number_from_text(std::size_t start, bool negative, bool is_float,
                        Number* out);

  std::string_view bytes_;
  std::size_t index_ = 0;
  int depth_ = 128;
};

// Reading from a buffered value or a value tree: the same rules as text,
// without positions; `tree` selects the value tree's invalid-length texts
// and refuses variant indexes.
struct ContentReader {
  ReadState* state;
  bool tree;
  bool fail(ReadError error) const { return state->fail(std::move(error)); }
  ContentReader buffered() const { return ContentReader{state, false}; }
};

// json_error_fix_position: an error without a line takes the reader's
// current position; one with a line is returned unchanged.
ReadError json_error_fix_position(ReadError error, const TextReader& reader);

// ---- scalar readers shared by the record templates ----

bool read_unsigned(TextReader& r, std::uint64_t max, std::string_view word,
                   std::uint64_t& out);
bool read_signed(TextReader& r, std::int64_t min, std::int64_t max,
                 std::string_view word, std::int64_t& out);
bool read_float(TextReader& r, std::string_view word, double& out);
bool read_bool(TextReader& r, bool& out);
bool read_string(TextReader& r, std::string& out);
// True when the next value is null (consumed); false with no error when it
// is something else; false with an error on a malformed null.
bool read_null(TextReader& r, bool& is_null);

bool read_unsigned(const ContentReader& c, const Content& v, std::uint64_t max,
                   std::string_view word, std::uint64_t& out);
bool read_signed(const ContentReader& c, const Content& v, std::int64_t min,
                 std::int64_t max, std::string_view word, std::int64_t& out);
bool read_float(const ContentReader& c, const Content& v, std::string_view word,
                double& out);
bool read_bool(const ContentReader& c, const Content& v, bool& out);
bool read_string(const ContentReader& c, const Content& v, std::string& out);

// The invalid-length error for elements left over in a buffered array
// ("expected M elements in sequence") or a tree ("fewer elements in array").
bool fail_extra_elements(const ContentReader& c, std::size_t total,
                         std::size_t used);

}  // namespace sorvani::json
