/*
 * Picks the parser and checker for a language word and runs them in that order over one text,
 * keeping the parsed program beside its report. A separate test tells the language of a file from
 * its name.
 */
#include "lang/check/check.h"

#include <variant>

#include "base/text/text.h"
#include "lang/lexer/forms.h"

namespace sorvani::check {

using namespace sorvani::keltra;
using namespace sorvani::dornet;
using namespace sorvani::lexer;
namespace {

template <class Program, class Parse, class Check>
CheckedProgram parse_then_check(std::string_view source, double resolution, Parse parse, Check check) {
  auto parsed = parse(source);
  if (auto* failure = std::get_if<Diagnostic>(&parsed))
    return {report_of_parse_failure(std::move(*failure)), std::nullopt};
  CheckedProgram checked;
  // The check has to read the program before the next line moves it out.
  checked.report = check(std::get<Program>(parsed), resolution);
  checked.program = std::move(std::get<Program>(parsed));
  return checked;
}

}  // namespace

CheckedProgram parse_and_check(std::string_view language, std::string_view source, double resolution) {
  if (language == "keltra")
    return parse_then_check<KeltraProgram>(source, resolution, parse_keltra, check_keltra);
  return parse_then_check<DornetProgram>(source, resolution, parse_dornet, check_dornet);
}

CheckReport check_program(std::string_view language, std::string_view source, double resolution) {
  return parse_and_check(language, source, resolution).report;
}

bool is_keltra_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // Only the last dot counts, so "a.b.KLX" gives "KLX" and passes once lowered. The name ".." has
  // its last dot at 1, so the test for 0 does not catch it.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  const std::string extension = name.substr(dot + 1);
  return text::is_valid_utf8(extension) && text::ascii_lower(extension) == "klx";
}

}  // namespace sorvani::check
