// Error builders, found texts and the path kept for request bodies.
#include <unicode/uchar.h>

#include <charconv>

#include "base/json/number_text.h"
#include "base/json/reader.h"

namespace sorvani::json {
namespace {

// Line and column stay 0, which marks the error as having no position yet.
// TextReader::fix_position looks for that 0 and fills in the place, so a builder needs no reader.
ReadError data_error(std::string message) {
  ReadError error;
  error.message = std::move(message);
  error.category = ErrorCategory::Data;
  return error;
}

// A 32-bit value has at most 8 hex digits, so the buffer cannot run out and the error code of
// to_chars needs no check. The digits are lower case without leading zeros.
void append_hex(std::string& out, std::uint32_t value) {
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  out.append(buffer, result.ptr);
}

// Decodes one UTF-8 sequence at `i` (the text is valid UTF-8 when it comes
// from the reader; a stray byte is taken as its own code point).
std::uint32_t decode_utf8(std::string_view text, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte tells how many continuation bytes follow: 0xE2 gives 2, 0xC3 gives 1. A stray
  // continuation byte (0x80 to 0xBF) falls to 0 and stands for itself.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  // A sequence cut off by the end of the text would read past it. Its lead byte is returned alone
  // and `i` moves by one, so the caller's loop still advances.
  if (extra > 0 && i + extra >= text.size()) {
    ++i;
    return c;
  }
  // The shifted mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3
  // continuation bytes. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
  std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// Characters shown as they are in a debug rendering: everything but
// control, format, surrogate, private-use and unassigned code points and
// separators other than the blank. A combining mark that opens the text is
// escaped too, as it would attach to the quote.
bool shown_as_is(std::uint32_t cp, bool first) {
  // The blank is itself a space separator, so it has to be let through before the switch below
  // turns that category away.
  if (cp == ' ') return true;
  if (first && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string found_float(double value) {
  std::string out = "floating point `";
  append_f64(out, value);
  out.push_back('`');
  return out;
}

// The text between double quotes with the escapes of a debug rendering:
// \0 \t \r \n \" \\ and \u{x} for characters that do not show.
std::string found_string(std::string_view text) { return "string " + debug_quoted(text); }

// Walks the text one code point at a time. Characters that show are copied as their original
// bytes, not encoded again, so multi-byte characters come out unchanged.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::uint32_t cp = decode_utf8(text, i);
    // Each `continue` goes on with the while loop, not the switch; decode_utf8 has already moved
    // `i` past the character.
    switch (cp) {
      case 0: out.append("\\0"); continue;
      case '\t': out.append("\\t"); continue;
      case '\r': out.append("\\r"); continue;
      case '\n': out.append("\\n"); continue;
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      default: break;
    }
    if (!shown_as_is(cp, start == 0)) {
      out.append("\\u{");
      append_hex(out, cp);
      out.push_back('}');
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out.push_back('"');
  return out;
}

// Gives the "found" half of an invalid-type message. Scalars are quoted with their value, while
// arrays and objects are just named, so the message does not grow with their contents.
std::string found_text(const Content& value) {
  switch (value.kind) {
    case Content::Kind::Null: return "null";
    case Content::Kind::Bool:
      return value.number.boolean ? "boolean `true`" : "boolean `false`";
    case Content::Kind::Unsigned:
      return "integer `" + std::to_string(value.number.unsigned_) + "`";
    case Content::Kind::Negative:
      return "integer `" + std::to_string(value.number.negative) + "`";
    case Content::Kind::Float: return found_float(value.number.real);
    case Content::Kind::String: return found_string(value.string);
    case Content::Kind::Array: return "sequence";
    case Content::Kind::Object: return "map";
  }
  return "null";
}

// Uses the same wording as the overload for Content, so a message reads the same whichever form
// the value was held in.
std::string found_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case Value::Kind::Negative:
      return "integer `" + std::to_string(value.as_negative()) + "`";
    case Value::Kind::Float: return found_float(value.as_float());
    case Value::Kind::String: return found_string(value.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "null";
}

// The singular is used for exactly 1; a count of 0 gives "with 0 elements".
std::string with_elements(std::string_view expected, std::size_t count) {
  std::string out(expected);
  out += " with " + std::to_string(count);
  out += count == 1 ? " element" : " elements";
  return out;
}

ReadError json_missing_field(std::string_view key) {
  return data_error("missing field `" + std::string(key) + "`");
}

ReadError json_duplicate_field(std::string_view key) {
  return data_error("duplicate field `" + std::string(key) + "`");
}

// The wording depends on how many names there are: two are joined with "or", while three or more
// become a plain comma list after "one of", as in "expected one of `a`, `b`, `c`".
ReadError json_unknown_variant(std::string_view name,
                               std::span<const std::string_view> names) {
  std::string message = "unknown variant `" + std::string(name) + "`, ";
  auto quoted = [](std::string_view word) {
    return "`" + std::string(word) + "`";
  };
  if (names.empty()) {
    message += "there are no variants";
  } else if (names.size() == 1) {
    message += "expected " + quoted(names[0]);
  } else if (names.size() == 2) {
    message += "expected " + quoted(names[0]) + " or " + quoted(names[1]);
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) message += ", ";
      message += quoted(names[i]);
    }
  }
  return data_error(std::move(message));
}

ReadError json_invalid_length(std::size_t length, std::string_view expected) {
  return data_error("invalid length " + std::to_string(length) + ", expected " +
                    std::string(expected));
}

// For a value of the wrong kind, such as a string where a number belongs. A number of a fitting
// kind that is out of range goes through json_invalid_value instead.
ReadError json_invalid_type(std::string_view found, std::string_view expected) {
  return data_error("invalid type: " + std::string(found) + ", expected " +
                    std::string(expected));
}

ReadError json_invalid_value(std::string_view found, std::string_view expected) {
  return data_error("invalid value: " + std::string(found) + ", expected " +
                    std::string(expected));
}

ReadError json_value_invalid_type(const Value& found, std::string_view expected) {
  return json_invalid_type(found_text(found), expected);
}

ReadError content_invalid_type(const Content& found, std::string_view expected) {
  return json_invalid_type(found_text(found), expected);
}

bool ReadState::fail(ReadError error) { return set_error(std::move(error)); }

// Returns false in both cases, so a reader can record an error and leave in one statement. The
// path is taken from path_ at this moment, so a caller must pop its segment after failing, not
// before.
bool ReadState::set_error(ReadError error) {
  if (failed_) return false;  // the first error ends the reading
  failed_ = true;
  error_ = std::move(error);
  if (tracking_) {
    bool only_unknown = true;
    // An empty path, or one made of unknown segments alone, would tell the user nothing, so
    // error_path_ is then left as it is.
    for (const auto& segment : path_) only_unknown &= segment.second == kUnknown;
    if (!only_unknown) {
      // Keys are joined with dots and indexes attach without one: key "items", index 2 and key
      // "name" give "items[2].name". `first` keeps a dot from opening the path.
      bool first = true;
      for (const auto& [text, kind] : path_) {
        if (kind == kIndex) {
          error_path_ += "[" + text + "]";
        } else {
          if (!first) error_path_ += ".";
          error_path_ += text;
        }
        first = false;
      }
    }
  }
  return false;
}

}  // namespace sorvani::json
