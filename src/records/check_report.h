#pragma once
// The one result form of every checker of the studio's small languages: a
// verdict, the findings and what the program declares. Only ever written
// (to the browser and the assistant), never read back.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"

namespace sorvani {

enum class Severity : std::uint8_t { error = 0, warning = 1 };

struct Diagnostic {
  Severity severity = Severity::error;
  std::string rule;  // "rule:floor-declared", plans "plan:..."
  std::string message;
  std::string remedy;
  std::uint64_t line = 0;  // from 1
  std::uint64_t column = 1;
};

struct Declaration {
  std::string kind;  // "seek", ...
  std::string name;
  std::vector<std::string> defaulted;  // parts left out that took their default
};

struct CheckReport {
  bool accepted = true;  // no diagnostic of severity error
  std::vector<Diagnostic> diagnostics;
  std::vector<Declaration> declarations;
};

// The kernel check route's body. A report inside a larger compact record
// (the "check" of the status and compose replies) is written by giving
// that record a CheckReport field.
std::string write_json_reply(const CheckReport& report);
json::Value to_json_value(const CheckReport& report);
// The plan routes' diagnostics list.
json::Value to_json_value(const std::vector<Diagnostic>& diagnostics);

}  // namespace sorvani

namespace sorvani::json {

namespace detail {
// Written only: 1 is "warning", any other byte "error".
template <>
struct Codec<Severity> {
  static std::string_view word(Severity s) { return s == Severity::warning ? "warning" : "error"; }
  static void write(Writer& w, Severity s) { w.string(word(s)); }
  static Value to_value(Severity s) { return Value(word(s)); }
};
}  // namespace detail

template <>
struct Record<Diagnostic> {
  static constexpr std::string_view name = "Diagnostic";
  static constexpr auto fields = Fields{
      field("severity", &Diagnostic::severity), field("rule", &Diagnostic::rule),
      field("message", &Diagnostic::message),   field("remedy", &Diagnostic::remedy),
      field("line", &Diagnostic::line),         field("column", &Diagnostic::column),
  };
};

template <>
struct Record<Declaration> {
  static constexpr std::string_view name = "Declaration";
  static constexpr auto fields = Fields{
      field("kind", &Declaration::kind),
      field("name", &Declaration::name),
      field("defaulted", &Declaration::defaulted),
  };
};

template <>
struct Record<CheckReport> {
  static constexpr std::string_view name = "CheckReport";
  static constexpr auto fields = Fields{
      field("accepted", &CheckReport::accepted),
      field("diagnostics", &CheckReport::diagnostics),
      field("declarations", &CheckReport::declarations),
  };
};

}  // namespace sorvani::json
