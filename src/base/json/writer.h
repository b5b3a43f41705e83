#pragma once
// The text writer shared by every record and by Value: compact (no white
// space at all) or pretty (two blanks per level, "key": value, an empty list
// or object kept on its key's line as [] or {}, nothing after the last
// closing bracket).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvani::json {

// Appends `text` as a quoted JSON string: quote, backslash and the named
// control characters escaped as \" \\ \n \r \t \b \f, other control
// characters as \u00xx; everything else, non-ASCII included, as it is.
// Bytes that are not UTF-8 (a path or query from outside) become U+FFFD,
// one per ill-formed part, so the text written is always valid JSON.
void append_quoted(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the innermost object; its value is written next.
  void key(std::string_view name);
  // Starts an element of the innermost array.
  void element();

  void null_value() { out_.append("null"); }
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // Non-finite numbers are written as null.
  void f64(double value);
  void f32(float value);
  void string(std::string_view text) { append_quoted(out_, text); }

  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void separate();

  bool pretty_;
  std::string out_;
  // One entry per open container: whether it has had an entry yet.
  std::vector<bool> has_entry_;
};

}  // namespace sorvani::json
