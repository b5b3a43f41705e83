#include "report/report.h"

#include <cctype>

namespace ruvo::report {

std::string signed_exponents(std::string json) {
  std::string out;
  out.reserve(json.size() + 16);
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    out.push_back(c);
    if (in_string) {
      if (c == '\\' && i + 1 < json.size()) {
        out.push_back(json[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == 'e' && i > 0 && std::isdigit(static_cast<unsigned char>(json[i - 1])) &&
               i + 1 < json.size() && std::isdigit(static_cast<unsigned char>(json[i + 1]))) {
      out.push_back('+');
    }
  }
  return out;
}

std::string write_report_json(const Report& report) {
  return signed_exponents(sorvani::json::write_json_pretty(report));
}

sorvani::json::ReadResult<Report> parse_report_json(std::string_view text) {
  return sorvani::json::read_json_bytes<Report>(text);
}

}  // namespace ruvo::report
