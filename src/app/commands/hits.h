#pragma once
// `sorvani hits FILE [--from S] [--to S]`: decodes an audio file, asks the
// drum-hit detector for kick, snare and hat hits in the range and prints
// one line per kind.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "records/analysis.h"

namespace sorvani::app {

// The decoder's message unchanged when the file does not decode; nothing
// is printed then.
Status run_hits_command(const std::filesystem::path& file, double from, std::optional<double> to,
                        std::FILE* out = stdout);

// "  kick     3  0.52 1.04 1.56\n", then snare and hat, each kind on its
// own line even without hits.
std::string hits_report(const std::vector<Hit>& hits);

}  // namespace sorvani::app
