#pragma once
// `sorvani arrange PROJECT [--dry-run]`: arranges a project without the
// studio. Progress goes to the error stream as one line rewritten in
// place; the report of the result to standard output; unless it is a dry
// run, the session from before the first arrangement is kept, the arranged
// session saved and the arrangement record written.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/arrangement.h"

namespace sorvani::app {

struct ArrangeConsole {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  unsigned workers = 0;  // stem reading threads; 0: the system's count
};

Status run_arrange_command(const std::filesystem::path& project, bool dry_run,
                           const ArrangeConsole& console = {});

// "\r  " + the percentage in three columns + "% " + what, padded to 40.
std::string arrange_progress_text(double fraction, std::string_view what);

// The report's lines, each without its line end: the summary, one line per
// section, four per repeat, one per unexplained span.
std::vector<std::string> arrangement_report_lines(const Arrangement& arrangement);

// "  written: session.json (previous kept as <backup>)".
std::string arrangement_written_line(const std::filesystem::path& backup);

}  // namespace sorvani::app
