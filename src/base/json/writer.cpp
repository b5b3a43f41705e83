/*
 * Builds JSON text by appending to a single string, with a stack that holds a flag for every open
 * container and decides commas, line breaks and indentation. Opening pushes a flag and closing
 * pops it, so begin and end calls must pair up. Inside a container, key or element comes before
 * the value, since the comma is written there and the value methods add none.
 */
#include "base/json/writer.h"

#include <charconv>
#include <cmath>

#include "base/json/number_text.h"
#include "base/text/text.h"

namespace sorvani::json {

void append_quoted(std::string& out, std::string_view text) {
  if (!text::is_valid_utf8(text)) {
    append_quoted(out, text::lossy_utf8(text));
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // c is unsigned so that UTF-8 bytes from 0x80 up count as above 0x20 and stay in the run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void Writer::open(char bracket) {
  out_.push_back(bracket);
  has_entry_.push_back(false);
}

void Writer::close(char bracket) {
  bool had_entry = has_entry_.back();
  has_entry_.pop_back();
  if (pretty_ && had_entry) {
    out_.push_back('\n');
    // The flag is already popped, so the size is the parent's depth: a container inside one other
    // closes at 2 blanks.
    out_.append(has_entry_.size() * 2, ' ');
  }
  out_.push_back(bracket);
}

void Writer::separate() {
  if (has_entry_.back()) out_.push_back(',');
  has_entry_.back() = true;
  if (pretty_) {
    out_.push_back('\n');
    out_.append(has_entry_.size() * 2, ' ');
  }
}

void Writer::key(std::string_view name) {
  separate();
  append_quoted(out_, name);
  out_.append(pretty_ ? ": " : ":");
}

void Writer::element() { separate(); }

void Writer::unsigned_integer(std::uint64_t value) {
  // The longest value, 18446744073709551615, takes 20 characters, so to_chars has room.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::signed_integer(std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::f64(double value) {
  if (!std::isfinite(value)) return null_value();
  append_f64(out_, value);
}

void Writer::f32(float value) {
  if (!std::isfinite(value)) return null_value();
  append_f32(out_, value);
}

}  // namespace sorvani::json
