#pragma once
// A check report as the language tests' case files show it: the verdict,
// the findings as the console prints them, then the declarations.

#include <string>

#include "lang/lexer/forms.h"
#include "records/check_report.h"

namespace sorvani::lang::cases {

using lexer::console_findings;
using lexer::quoted_text;

inline std::string report_text(const CheckReport& report) {
  std::string out = std::string("accepted: ") + (report.accepted ? "yes" : "no") + "\n";
  out += console_findings("program", report);
  for (const Declaration& d : report.declarations) {
    out += "declaration " + d.kind + " " + quoted_text(d.name) + " defaulted [";
    for (std::size_t i = 0; i < d.defaulted.size(); ++i) out += (i ? ", " : "") + d.defaulted[i];
    out += "]\n";
  }
  return out;
}

// One diagnostic that stopped a parser.
inline std::string diagnostic_text(const Diagnostic& d) {
  return std::string(d.severity == Severity::warning ? "warning" : "error") + " [" + d.rule +
         "] line " + std::to_string(d.line) + " column " + std::to_string(d.column) + "\n  " +
         d.message + "\n  remedy: " + d.remedy + "\n";
}

}  // namespace sorvani::lang::cases
