/*
 * Lays out a profile and two sign folders on disk, then starts from them the environment of a
 * studio child. Plug-in processes are found again by file name, each name being a pid. The queries
 * read the folders afresh at every call, so results can change between calls.
 */
#include "plugin_studio.h"

#include "support/files.h"

namespace sorvani::app::testing {
namespace {

std::filesystem::path made(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  return folder;
}

// A name that does not start with a number makes std::stol throw; the order of the pids is
// unspecified.
std::vector<pid_t> pids_in(const std::filesystem::path& folder) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return pids;
}

// copy_file throws when the target exists, so a bundle may be named only once per profile.
std::filesystem::path with_plugins(const std::filesystem::path& profile, const std::vector<std::string>& bundles) {
  const std::filesystem::path plugins = made(profile / ".clap");
  for (const std::string& bundle : bundles) std::filesystem::copy_file(built_bundle(bundle), plugins / bundle);
  return profile;
}

}  // namespace

// The hostile folder wins when both hold the name; the fallback path is returned unchecked.
std::filesystem::path built_bundle(const std::string& name) {
  const std::filesystem::path hostile = std::filesystem::path(SORVANI_TEST_CLAP_HOSTILE_DIR) / name;
  if (std::filesystem::exists(hostile)) return hostile;
  return std::filesystem::path(SORVANI_TEST_CLAP_DIR) / name;
}

// The base is initialised before the members, so its arguments build the paths from `folder`, not
// from `plugins_`, `hung_` or `reports_`.
PluginStudio::PluginStudio(const sorvani::testing::TempFolder& folder, const std::vector<std::string>& bundles,
                           const std::string& time_limit)
    : StudioChild(folder.path(), folder / "home",
                  {{"HOME", with_plugins(folder / "profile", bundles).string()},
                   {"SORVANI_CLAP_TIME_LIMIT", time_limit},
                   {"SORVANI_TEST_CLAP_HANG_DIR", made(folder / "hung").string()},
                   {"SORVANI_TEST_CLAP_REPORT_DIR", made(folder / "reports").string()}}),
      plugins_(folder / "profile" / ".clap"),
      hung_(folder / "hung"),
      reports_(folder / "reports") {}

std::vector<pid_t> PluginStudio::hanging() const { return pids_in(hung_); }

std::vector<pid_t> PluginStudio::reporting() const { return pids_in(reports_); }

std::string PluginStudio::report_of(pid_t pid) const {
  const std::filesystem::path report = reports_ / std::to_string(pid);
  return std::filesystem::exists(report) ? sorvani::testing::read_text(report) : std::string();
}

// The plug-in's quotes are escaped twice: C++ leaves \" in the JSON, which parses to a plain quote
// in the source. Arguments go in unescaped.
std::string render_body(const std::string& construct, const std::string& plugin, const std::string& gain) {
  return "{\"source\":\"construct " + construct + " { stage s clap \\\"" + plugin + "\\\" gain " + gain +
         " }\",\"construct\":\"" + construct + "\",\"frames\":10000,\"sample_rate\":44100}";
}

}  // namespace sorvani::app::testing
