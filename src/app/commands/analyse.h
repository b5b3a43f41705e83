#pragma once
// `sorvani analyse`: decodes and analyses whole tracks the way a live set
// reads them and prints a short report (or one compact JSON line) per file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "records/analysis.h"

namespace sorvani::app {

// Prints to `out` file by file; stops at the first file that cannot be
// decoded and returns the decoder's message unchanged.
Status run_analyse_command(const std::vector<std::filesystem::path>& files, bool json,
                           std::FILE* out = stdout);

// The report's lines, each without its line break.

// "  120.000 BPM (grid 0.85), bar 1 at 0.500 s, 30 bars, A minor (8A,
// confidence 0.120); 0.1 s decode, 0.2 s analysis".
std::string analysis_summary_line(const Analysis& analysis, double decode_seconds,
                                  double analysis_seconds);
// Whole bars from the first beat to the end, rounded up, at least 1.
std::uint32_t analysis_bar_count(const Analysis& analysis);
// "  drop1    bars  33-48  1:04.50".
std::string marker_line(const Marker& marker, double tempo, double first_beat);
// " 1:04.50", "-0:00.25": sign (or a blank), minutes, seconds to 2 decimals.
std::string signed_minutes_seconds(double seconds);

}  // namespace sorvani::app
