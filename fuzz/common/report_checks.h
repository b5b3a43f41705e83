#pragma once
// What every outcome of a language's parser and checker must hold, whatever
// the input: a parse gives a program or exactly one error diagnostic, every
// diagnostic has a rule, a message, a remedy, a line and column 1, and a
// report's verdict follows its findings and writes as JSON.

#include <cstdlib>
#include <variant>

#include "lang/lexer/forms.h"
#include "records/check_report.h"

namespace fuzzing {

inline void check(bool condition) {
  if (!condition) std::abort();
}

inline void check_diagnostic(const sorvani::Diagnostic& d) {
  check(d.column == 1 && d.line >= 1);
  check(!d.rule.empty() && !d.message.empty() && !d.remedy.empty());
}

// The report of a parse: the checker's for a program, else the failure's.
template <class Program, class Parse, class Checker>
void check_parse_outcome(const Parse& parsed, Checker checker) {
  using namespace sorvani;
  CheckReport report;
  if (const auto* failure = std::get_if<Diagnostic>(&parsed)) {
    check(failure->severity == Severity::error);
    report = lexer::report_of_parse_failure(*failure);
    check(!report.accepted);
  } else {
    report = checker(std::get<Program>(parsed));
  }
  bool any_error = false;
  for (const Diagnostic& d : report.diagnostics) {
    check_diagnostic(d);
    any_error = any_error || d.severity == Severity::error;
  }
  check(report.accepted == !any_error);
  check(!write_json_reply(report).empty());
}

}  // namespace fuzzing
