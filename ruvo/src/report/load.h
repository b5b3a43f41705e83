#pragma once
// Finding and reading a finished run's report.json from what the user
// typed: the file itself, a folder holding one, or the folder a run wrote
// into by default.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "report/report.h"

namespace ruvo::report {

struct LoadedReport {
  Report report;
  std::filesystem::path path;  // the file read, as its candidate was built
};

// The places looked at, in order: the path, path/report.json,
// path/.ruvo/report.json and, when the path ends in a name,
// parent/.ruvo/name/report.json.
std::vector<std::filesystem::path> report_candidates(const std::string& typed);

sorvani::Result<LoadedReport> load_report(const std::string& typed);

}  // namespace ruvo::report
