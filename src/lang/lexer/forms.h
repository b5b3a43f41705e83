#pragma once
// The written forms the languages' messages share: quoted texts, character
// literals, numbers, and the diagnostics every checker builds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/check_report.h"

namespace sorvani::lexer {

// The text in double quotes, with double quotes, backslashes and control
// characters escaped by a backslash.
std::string quoted_text(std::string_view text);
// A character as a character literal: 'a', '\'', '\\', '\n', '\u{feff}'.
std::string char_literal(char32_t c);

// Shortest decimal that reads back as the same double, no exponent, no
// fraction when whole; "-0", "NaN", "inf", "-inf".
std::string number_text(double value);
// Exactly `decimals` decimals, the nearest such value (a half to even).
std::string fixed_text(double value, int decimals);
// As fixed_text, with a "+" when not negative.
std::string signed_fixed_text(double value, int decimals);

// The largest program text the studio parses or checks. A text from outside
// (a request, a file on the command line, a set's mix text) above it is
// refused before it is read as a program: checking holds the program, its
// tokens and its report in memory at once.
inline constexpr std::size_t kLargestProgramBytes = std::size_t{1} << 20;
// The refusal of a text of `bytes` bytes above that ceiling.
std::string program_too_large(std::size_t bytes);

// A remedy lists at most this many names, and stops adding names once its
// list has this many bytes: a program may hold thousands of stages or
// decks, and every failing line would otherwise repeat all of them.
inline constexpr std::size_t kListedNames = 20;
inline constexpr std::size_t kListedBytes = 400;
// The names joined by ", ". A longer list is cut after kListedNames names
// (or kListedBytes bytes, within a name if it must, at a character's
// boundary) and ends in "…", so the reader knows there are more.
std::string name_list(std::span<const std::string> names);
// A name as a message repeats it on lines other than its own: whole up to
// kListedBytes, else cut there (at a character's beginning) with "…".
std::string shown_name(std::string_view name);

// Rungs of evidence, each with a power `at` between 0 and 1.
// 1 minus the product of (1 - power), multiplied in rung order.
template <class Rungs>
double composite_power(const Rungs& rungs) {
  double product = 1;
  for (const auto& rung : rungs) product *= 1 - rung.at;
  return 1 - product;
}
// The largest power, never below 0; NaN powers are passed over.
template <class Rungs>
double strongest_power(const Rungs& rungs) {
  double strongest = 0;
  for (const auto& rung : rungs)
    if (rung.at > strongest) strongest = rung.at;
  return strongest;
}
// How many rungs of power `strongest` (strictly between 0 and 1) reach the
// composite power `required`: 0 for a negative or undefined count, the
// largest count beyond the range.
std::uint64_t rungs_to_reach(double required, double strongest);

Diagnostic diag_error(std::string rule, std::string message, std::string remedy, std::size_t line);
Diagnostic diag_warning(std::string rule, std::string message, std::string remedy,
                        std::size_t line);
// The mix checker's fixed hold finding.
Diagnostic diag_hold_needs_length(std::string remedy, std::size_t line);

// The findings as the console shows them: per diagnostic
//   <path>:<line>: <severity> [<rule>]
//     <message>
//     remedy: <remedy>
// or "<path>: no diagnostics" when there are none.
std::string console_findings(std::string_view path, const CheckReport& report);

// Sets `accepted`: no diagnostic of severity error.
void settle(CheckReport& report);
// The report of a program that did not parse: its one finding, nothing declared.
CheckReport report_of_parse_failure(Diagnostic diagnostic);

}  // namespace sorvani::lexer
