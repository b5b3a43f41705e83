#include "report/report.h"

#include <cctype>

namespace ruvo::report {

std::string signed_exponents(std::string json) {
  // Where a number's exponent starts, outside strings. Most texts have
  // none, and are handed back as they are, without a copy.
  std::vector<std::size_t> exponents;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == 'e' && i > 0 && std::isdigit(static_cast<unsigned char>(json[i - 1])) &&
               i + 1 < json.size() && std::isdigit(static_cast<unsigned char>(json[i + 1]))) {
      exponents.push_back(i + 1);
    }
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
  return signed_exponents(sorvani::json::write_json_pretty(report));
}

sorvani::json::ReadResult<Report> parse_report_json(std::string_view text) {
  return sorvani::json::read_json_bytes<Report>(text);
}

}  // namespace ruvo::report
