#include "report/report.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ruvo::report {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first `c` in [from, to), or `to`.
std::size_t find_before(std::string_view text, char c, std::size_t from, std::size_t to) {
  if (from >= to) return to;
  const void* found = std::memchr(text.data() + from, c, to - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : to;
}

// The position just past the string that opens at `open` (its closing
// quote is one not escaped: after an even run of backslashes), or the end.
std::size_t past_string(std::string_view json, std::size_t open) {
  std::size_t at = open + 1;
  for (;;) {
    const std::size_t quote = json.find('"', at);
    if (quote == std::string_view::npos) return json.size();
    std::size_t backslashes = 0;
    while (quote - backslashes > open + 1 && json[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    at = quote + 1;
  }
}

}  // namespace

std::string signed_exponents(std::string json) {
  // Where a number's exponent starts, outside strings. Most texts have
  // none, and are handed back as they are, without a copy. The texts run
  // to many megabytes: strings are skipped and "e" found a quote or a
  // letter at a time, not byte by byte.
  const std::string_view text(json);
  std::vector<std::size_t> exponents;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t quote = std::min(text.find('"', at), text.size());
    for (std::size_t e = find_before(text, 'e', at, quote); e < quote; e = find_before(text, 'e', e + 1, quote)) {
      if (e > 0 && is_digit(text[e - 1]) && e + 1 < text.size() && is_digit(text[e + 1])) exponents.push_back(e + 1);
    }
    if (quote == text.size()) break;
    at = past_string(text, quote);
  }
  if (exponents.empty()) return json;
  std::string out;
  out.reserve(json.size() + exponents.size());
  std::size_t from = 0;
  for (std::size_t at : exponents) {
    out.append(json, from, at - from);
    out.push_back('+');
    from = at;
  }
  out.append(json, from, std::string::npos);
  return out;
}

std::string write_report_json(const Report& report) {
  return signed_exponents(write_json_pretty_reserved(report, output_bytes_guess(report.triples.size(), 512)));
}

sorvani::json::ReadResult<Report> parse_report_json(std::string_view text) {
  return sorvani::json::read_json_bytes<Report>(text);
}

}  // namespace ruvo::report
