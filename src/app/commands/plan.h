#pragma once
// `sorvani plan PROJECT FILE [--out DIR] [--check]`: checks a plan file
// against a project, prints its findings and one line per pass, and unless
// only a check is asked for renders every pass to pass-<n>.wav in the
// output folder, measures it and prints one line per written pass. It
// writes nothing but those files.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "records/check_report.h"

namespace sorvani::app {

Status run_plan_command(const std::filesystem::path& project, const std::filesystem::path& file,
                        const std::optional<std::filesystem::path>& out, bool check_only,
                        std::FILE* stream = stdout);

// "  <file>:<line>: Error [<rule>] <message> -- <remedy>", without its
// line end.
std::string plan_finding_line(std::string_view file, const Diagnostic& finding);

// The figures of one written pass.
struct RenderedPassFigures {
  double audio_seconds = 0.0;
  double elapsed_seconds = 0.0;
  double integrated = 0.0;   // LUFS
  double true_peak = 0.0;    // dBTP
  double centroid = 0.0;     // Hz
};

// "  <wav>  <s> s in <s> s: integrated <x> LUFS, true peak <x> dBTP,
// centroid <x> Hz", without its line end. A figure that is not a number
// prints as NaN, an infinite one as inf or -inf.
std::string rendered_pass_line(std::string_view wav, const RenderedPassFigures& figures);

}  // namespace sorvani::app
