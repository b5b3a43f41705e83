/*
 * Finds the report for a typed path by testing the candidates in order and parsing the first that
 * is a regular file with a .json extension. A read or parse error on that file ends the search, so
 * a later candidate cannot stand in for a damaged report.
 */
#include "report/load.h"

#include <sys/stat.h>

#include "base/fs/fs.h"

namespace ruvo::report {
namespace {

namespace fs = std::filesystem;

// The path without trailing separators and without "." components after
// the first, so that repo/ and repo/. both end in the name repo.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    // Iterating a path with a trailing separator yields an empty last element.
    if (part.empty()) continue;
    if (part == "." && !parts.empty()) continue;
    parts.push_back(part);
  }
  return parts;
}

bool qualifies(const fs::path& candidate) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file qualifies and a folder named x.json
  // does not.
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::string name = candidate.filename().string();
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden file, so a file named just .json has no extension.
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "json";
}

}  // namespace

std::vector<fs::path> report_candidates(const std::string& typed) {
  const fs::path path(typed);
  std::vector<fs::path> candidates{path, path / "report.json", path / ".ruvo" / "report.json"};
  std::vector<fs::path> parts = components(path);
  if (parts.empty()) return candidates;
  const fs::path name = parts.back();
  // These endings give no folder name to look up under the parent's .ruvo.
  if (name == "." || name == ".." || name == path.root_path() || name == path.root_directory()) return candidates;
  parts.pop_back();
  fs::path parent;
  // For a bare name such as repo the parent stays empty, and the candidate is the relative path
  // .ruvo/repo/report.json.
  for (const fs::path& part : parts) parent /= part;
  candidates.push_back(parent / ".ruvo" / name / "report.json");
  return candidates;
}

sorvani::Result<LoadedReport> load_report(const std::string& typed) {
  for (const fs::path& candidate : report_candidates(typed)) {
    if (!qualifies(candidate)) continue;
    sorvani::Result<std::string> text = sorvani::fs::read_text_file(candidate);
    if (!text) return std::move(text).error();
    sorvani::json::ReadResult<Report> parsed = parse_report_json(*text);
    if (!parsed) {
      return sorvani::Error(sorvani::fs::display(candidate) + " is not an ruvo report", {parsed.error().text()});
    }
    return LoadedReport{std::move(parsed).value(), candidate};
  }
  return sorvani::fail("no ruvo report at " + typed + " (run `ruvo run " + typed + "` first)");
}

}  // namespace ruvo::report
