#pragma once
// Checking one program text in either language, as the command line and the
// kernel's check and run routes do: parse, then check; a text that does not
// parse is a report holding the parser's one finding.

#include <filesystem>
#include <string_view>

#include "records/check_report.h"

namespace sorvani::check {

// "keltra" (byte for byte) checks keltra; any other word, the empty one
// included, checks dornet.
CheckReport check_program(std::string_view language, std::string_view source, double resolution);

// A file holds keltra when its extension is "klx" in any letter case; every
// other name (".drn", none, ".klx" alone) holds dornet.
bool is_keltra_file(const std::filesystem::path& path);

}  // namespace sorvani::check
