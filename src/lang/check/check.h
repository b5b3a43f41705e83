#pragma once
// Checking one program text in either language, as the command line and the
// kernel's check and run routes do: parse, then check; a text that does not
// parse is a report holding the parser's one finding.

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "lang/dornet/program.h"
#include "lang/keltra/program.h"
#include "records/check_report.h"

namespace sorvani::check {

// "keltra" (byte for byte) checks keltra; any other word, the empty one
// included, checks dornet.
CheckReport check_program(std::string_view language, std::string_view source, double resolution);

// A program that parsed, in its language.
using ParsedProgram = std::variant<keltra::KeltraProgram, dornet::DornetProgram>;

struct CheckedProgram {
  CheckReport report;
  std::optional<ParsedProgram> program;  // none when the text did not parse
};

// check_program keeping the parsed program, for a caller that goes on to
// run it without reading the text a second time.
CheckedProgram parse_and_check(std::string_view language, std::string_view source, double resolution);

// A file holds keltra when its extension is "klx" in any letter case; every
// other name (".drn", none, ".klx" alone) holds dornet.
bool is_keltra_file(const std::filesystem::path& path);

}  // namespace sorvani::check
