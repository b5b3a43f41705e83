/*
 * Lays out a new project's folder on disk and turns directory listings back into project names,
 * revision folders and render reports. Some functions filter a listing the caller already holds,
 * while others fetch the listing themselves and sort the result. The revision name parser does
 * double duty: it decides which bounce folders count and supplies the sort key for reports.
 * Entries that do not qualify are skipped silently; only creating a project reports an error.
 */
#include "daw/project/folders.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/fs/fresh_folder.h"
#include "base/text/text.h"
#include "daw/project/documents.h"
#include "daw/project/session_file.h"

namespace sorvani::project {
namespace {

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
bool is_regular_file_followed(const Path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// A report whose revision name does not parse counts as 0, so it sorts after the numbered ones.
std::uint64_t report_number(const RenderReport& report) {
  return revision_number(report.revision).value_or(0);
}

}  // namespace

// A new project's files are named as the projects folder lists them
// ("demo/session.json"): the producer knows it by its name there.
Status init_project_folders(const Path& dir, const Session& session) {
  const Path projects = dir.parent_path();
  for (const char* sub : {"keltra", "dornet", "bounces"}) {
    if (Status made = fs::create_folders(dir / sub); !made) {
      return fs::save_failure(projects, dir / sub, std::move(made).error(), fs::FileUse::write);
    }
  }
  // Saved last on purpose: list_project_names needs session.json, so a new folder whose set-up
  // stopped earlier is not listed as a project.
  if (auto failed = session_file_store().save(session_file(dir), session)) {
    return fs::save_failure(projects, session_file(dir), Error(failed->message), fs::FileUse::write);
  }
  return ok_status();
}

std::vector<std::string> list_project_names(const std::vector<fs::FolderEntry>& listing) {
  std::vector<std::string> names;
  for (const auto& entry : listing) {
    // A project an import is still making, in its hidden folder, is not
    // one yet.
    if (fs::is_fresh_folder_name(entry.name)) continue;
    if (!is_regular_file_followed(entry.path / std::string(kSessionFileName))) continue;
    if (!text::is_valid_utf8(entry.name)) continue;
    names.push_back(entry.name);
  }
  return names;
}

std::vector<std::string> list_projects(const Path& projects_dir) {
  auto listing = fs::list_folder(projects_dir);
  if (!listing) return {};
  std::vector<std::string> names = list_project_names(*listing);
  std::stable_sort(names.begin(), names.end());
  return names;
}

Path bounces_dir(const Path& dir) { return dir / "bounces"; }

std::optional<std::uint64_t> revision_number(std::string_view name) {
  if (name.size() < 2 || name.front() != 'r') return std::nullopt;
  std::uint64_t number = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With kMax
    // 18446744073709551615 and number 1844674407370955161, a digit 5 still fits exactly, while a 6
    // lowers the limit to 1844674407370955160 and saturates. Once at kMax, number stays there for
    // the remaining digits.
    number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
  }
  return number;
}

std::vector<Path> revision_folders(const std::vector<fs::FolderEntry>& listing) {
  std::vector<Path> folders;
  for (const auto& entry : listing) {
    if (!revision_number(entry.name) || !fs::is_folder(entry.path)) continue;
    folders.push_back(entry.path);
  }
  return folders;
}

std::string revision_folder_name(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // 42 gives two digits, so two zeros go in front: r0042. 12345 is left as it is.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "r" + digits;
}

std::vector<RenderReport> list_render_reports(const Path& dir) {
  std::vector<RenderReport> reports;
  auto listing = fs::list_folder(bounces_dir(dir));
  if (!listing) return reports;
  for (const auto& entry : *listing) {
    // The entry's own name is not checked here; the order below comes from the revision written
    // inside the report.
    auto report = render_report_store().load(entry.path / "render.json");
    if (report) reports.push_back(std::move(report).value());
  }
  // Descending by number; reports with equal numbers keep their listing order.
  std::stable_sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
    return report_number(a) > report_number(b);
  });
  return reports;
}

}  // namespace sorvani::project
