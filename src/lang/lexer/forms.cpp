/*
 * Turns values into the wording of messages and builds the diagnostics and reports that carry
 * them. Quoting and character literals share one set of short escapes, and name lists share their
 * byte limit and cutting rule with single names. A report's `accepted` flag is derived from its
 * diagnostics by settle, so it has to run after the last diagnostic is added.
 */
#include "lang/lexer/forms.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/json/number_text.h"
#include "base/text/text.h"

namespace sorvani::lexer {
namespace {

void append_hex_escape(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

// Shown as they are in a character literal: everything but controls,
// format and separator characters (the space excepted), private-use and
// unassigned code points, surrogates and combining marks.
bool shows_as_itself(char32_t c) {
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return false;
    default:
      // A grapheme extender would join the opening quote on screen, so it is escaped as well.
      return !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
  }
}

// Appends only when it answers true, which is why callers use it as a condition with an empty
// branch. Quotes are missing here because each caller escapes just its own delimiter.
bool short_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\0': out += "\\0"; return true;
    case '\\': out += "\\\\"; return true;
    default: return false;
  }
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"') {
      out += "\\\"";
    } else if (short_escape(out, byte)) {
    } else if (byte < 0x20 || byte == 0x7F) {
      append_hex_escape(out, byte);
    } else {
      // Bytes from 0x80 up are copied unchanged, which keeps UTF-8 sequences whole.
      out.push_back(ch);
    }
  }
  out += '"';
  return out;
}

std::string char_literal(char32_t c) {
  std::string out = "'";
  if (c == '\'') {
    out += "\\'";
  } else if (short_escape(out, c)) {
  } else if (!shows_as_itself(c)) {
    append_hex_escape(out, c);
  } else {
    text::append_code_point(out, c);
  }
  out += '\'';
  return out;
}

std::string program_too_large(std::size_t bytes) {
  return "the program is too large to check: " + std::to_string(bytes) + " bytes, the most is " +
         std::to_string(kLargestProgramBytes);
}

std::string shown_name(std::string_view name) {
  if (name.size() <= kListedBytes) return std::string(name);
  // The name is longer than the limit here, so name[end] is in range. A three-byte character at
  // bytes 399 to 401 makes the loop step back from 400 to 399, and the whole character is dropped.
  std::size_t end = kListedBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end)) + "\u2026";
}

std::string name_list(std::span<const std::string> names) {
  std::string out;
  std::size_t listed = 0;
  for (const std::string& name : names) {
    const std::size_t separator = listed > 0 ? 2 : 0;
    if (listed == kListedNames) break;
    // The separator counts towards the limit, the closing ellipsis does not. With three names of
    // 198 bytes, two make 398; the third would make 598, so the list ends after two with an
    // ellipsis.
    if (out.size() + separator + name.size() > kListedBytes) {
      // One name longer than the whole list may be stands for it, cut.
      if (listed > 0) break;
      return shown_name(name);
    }
    if (separator > 0) out += ", ";
    out += name;
    ++listed;
  }
  return listed < names.size() ? out + ", \u2026" : out;
}

std::string number_text(double value) { return json::plain_number_text(value); }

std::string fixed_text(double value, int decimals) {
  if (!std::isfinite(value)) return number_text(value);
  char buffer[512];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // The longest whole part of a double has 309 digits, which leaves about 200 decimals. Beyond
  // that to_chars reports an error and the shortest form is returned, ignoring `decimals`.
  if (ec != std::errc()) return number_text(value);
  return std::string(buffer, end);
}

std::string signed_fixed_text(double value, int decimals) {
  std::string text = fixed_text(value, decimals);
  // The sign is read from the text, not the value: -0.04 at one decimal is "-0.0" and gets no
  // plus.
  if (!text.starts_with('-')) text.insert(text.begin(), '+');
  return text;
}

std::uint64_t rungs_to_reach(double required, double strongest) {
  // Solves 1 - (1 - strongest)^n >= required for the smallest whole n. For 0.9 required and rungs
  // of 0.5, log(0.1) / log(0.5) is about 3.32, so 4 rungs, which reach 0.9375.
  const double count = std::ceil(std::log(1 - required) / std::log(1 - strongest));
  // Written as a negation so that NaN also gives 0.
  if (!(count > 0)) return 0;
  // The literal rounds to 2^64 as a double. Converting a value that large would be undefined, and
  // a `required` of 1 makes the count infinite.
  if (count >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(count);
}

Diagnostic diag_error(std::string rule, std::string message, std::string remedy, std::size_t line) {
  return Diagnostic{Severity::error, std::move(rule), std::move(message), std::move(remedy), line, 1};
}

Diagnostic diag_warning(std::string rule, std::string message, std::string remedy,
                        std::size_t line) {
  return Diagnostic{Severity::warning, std::move(rule), std::move(message), std::move(remedy), line,
                    1};
}

Diagnostic diag_hold_needs_length(std::string remedy, std::size_t line) {
  return diag_error("rule:hold", "a hold needs a length", std::move(remedy), line);
}

std::string console_findings(std::string_view path, const CheckReport& report) {
  if (report.diagnostics.empty()) return std::string(path) + ": no diagnostics\n";
  std::string out;
  for (const Diagnostic& d : report.diagnostics) {
    out += std::string(path) + ":" + std::to_string(d.line) + ": " +
           (d.severity == Severity::warning ? "warning" : "error") + " [" + d.rule + "]\n";
    out += "  " + d.message + "\n";
    out += "  remedy: " + d.remedy + "\n";
  }
  return out;
}

void settle(CheckReport& report) {
  // Starting from true makes the result depend on the current diagnostics alone, so settle can run
  // again after more are added. Warnings do not refuse a program.
  report.accepted = true;
  for (const Diagnostic& d : report.diagnostics)
    if (d.severity == Severity::error) report.accepted = false;
}

CheckReport report_of_parse_failure(Diagnostic diagnostic) {
  CheckReport report;
  report.diagnostics.push_back(std::move(diagnostic));
  settle(report);
  return report;
}

}  // namespace sorvani::lexer
