#pragma once
// `sorvani observe RENDER`: measures one render and prints what was
// recovered of it, the same observation the studio makes of every render
// exported into its watched folder. Nothing is written.

#include <cstdio>
#include <filesystem>
#include <string>

#include "records/measurement.h"

namespace sorvani::app {

// Prints the observation to `out`; every problem is one of its notes, so
// this cannot fail.
void run_observe_command(const std::filesystem::path& render, std::FILE* out = stdout);

// "  loudness.integrated      -14.200 LUFS   resolved to 0.10000": channel
// padded to 22, value to 10 with 3 decimals, unit padded to 6, floor with
// 5 decimals; a longer field is printed whole.
std::string observed_measurement_line(const Measurement& measurement);

}  // namespace sorvani::app
