// Finding plug-ins: which entries of which folders are bundles, what a
// bundle offers, and what is logged for one that does not load. The case
// files describe the folders and hold the records and the log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "clap_fixture.h"
#include "integrations/clap_host/clap_host_state.h"
#include "integrations/clap_host/entry.h"
#include "integrations/clap_host/host_child.h"
#include "integrations/clap_host/plugins.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::clap_host {
namespace {

using sorvani::testing::TempFolder;

// The log lines of the scan, without their time stamps.
std::string scan_log_lines(const std::string& logged) {
  std::istringstream lines(logged);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    // The time stamp is whatever stands before the first space. In a line without a space find
    // gives npos, and npos + 1 wraps round to 0, so that line is kept whole.
    const auto space = line.find(' ');
    out += line.substr(space + 1) + "\n";
  }
  return out;
}

// What one scan found and what it logged while doing so, held together so that the two ways of
// scanning can be compared on both.
struct ScanSeen {
  std::vector<ClapPlugin> plugins;
  std::string log;
};

// In this process, or in the plug-in host program.
ScanSeen scan_with_log(const std::vector<std::filesystem::path>& folders, bool apart = false) {
  TempFolder logs;
  log::Output output;
  output.file = logs / "scan.log";
  EXPECT_TRUE(log::install(log::Filter{log::Level::Warn, {}}, output).ok());
  ScanSeen seen;
  const ClapHostState host{folders, SORVANI_CLAP_HOST_PROGRAM};
  seen.plugins = apart ? testing::run_here(scan_plugins_apart(host)).plugins : scan_clap_plugins(folders);
  // The lines must be in the file before it is read below.
  log::get("sorvani_daemon::integrations::clap_host")->flush();
  // The log output belongs to the whole process, so the default goes back in before `logs` leaves
  // scope; otherwise later tests would still log to this scan's file.
  EXPECT_TRUE(log::install(log::Filter{}, log::Output{}).ok());
  seen.log = scan_log_lines(sorvani::testing::read_text(logs / "scan.log"));
  return seen;
}

SORVANI_TEXT_CASES(ClapScanCases, "tests/integrations/clap_host/cases/loader",
                   [](const sorvani::testing::TextCase& c) {
  TempFolder root;
  const auto folders = testing::make_plugin_folders(root.path(), c.lines("folders"));
  const ScanSeen seen = scan_with_log(folders);
  std::string listed;
  for (const ClapPlugin& plugin : seen.plugins)
    listed += plugin.id + " | " + plugin.name + " | " + plugin.path.string() + "\n";
  // The scan the studio makes, in the plug-in host program, finds and logs
  // the same.
  const ScanSeen apart = scan_with_log(folders, true);
  std::string listed_apart;
  for (const ClapPlugin& plugin : apart.plugins)
    listed_apart += plugin.id + " | " + plugin.name + " | " + plugin.path.string() + "\n";
  // Compared as text, so the order of the plug-ins and any repeats count too. Both scans read the
  // same folders under one root, so the full paths can be compared before the root is replaced by
  // its name.
  EXPECT_EQ(listed_apart, listed);
  EXPECT_EQ(apart.log, seen.log);
  // A list that cannot be written gives its error line in place of the JSON, so a case file can
  // expect either outcome under "json".
  Result<std::string> json = write_clap_plugins(seen.plugins);
  return sorvani::testing::Outputs{
      {"plugins", testing::with_root_named(listed, root.path())},
      {"json", testing::with_root_named(json ? json.value() + "\n" : json.error().one_line() + "\n", root.path())},
      {"log", testing::with_root_named(seen.log, root.path())}};
});

SORVANI_TEXT_CASES(ClapEntryCases, "tests/integrations/clap_host/cases/entry",
                   [](const sorvani::testing::TextCase& c) {
  TempFolder root;
  // Only the first line of "folder" is used, and it is always laid out as folder "a"; the name
  // under "load" is then looked up inside that folder.
  const auto folders = testing::make_plugin_folders(root.path(), {"a: " + c.lines("folder").at(0)});
  Result<LoadedEntry> entry = load_entry(folders.at(0) / c.lines("load").at(0));
  const std::string result = entry ? "loaded\n" : "error: " + entry.error().one_line() + "\n";
  return sorvani::testing::Outputs{{"result", testing::with_root_named(result, root.path())}};
});

TEST(ClapDescriptor, IdAndNameMustBeUtf8AndPresent) {
  struct Row {
    const char* id;
    const char* name;
    bool kept;
  };
  // The refused rows cover a null pointer in either place, a byte that UTF-8 never uses (0xff),
  // and a lead byte 0xc3 with nothing after it. The last row has complete two-byte and three-byte
  // characters and must come through unchanged.
  const Row rows[] = {
      {"a.b", "Name", true},
      {"", "", true},                 // empty texts are texts
      {nullptr, "Name", false},
      {"a.b", nullptr, false},
      {"a.\xff", "Name", false},      // not UTF-8
      {"a.b", "N\xc3", false},        // cut inside a character
      {"caf\xc3\xa9", "\xe2\x99\xab", true},
  };
  for (const Row& row : rows) {
    const auto plugin = clap_plugin_from_descriptor("/x/y.clap", row.id, row.name);
    // The id may be null here, and a null C string must not be streamed into the message.
    EXPECT_EQ(plugin.has_value(), row.kept) << (row.id ? row.id : "(null)");
    if (plugin) {
      EXPECT_EQ(plugin->id, row.id);
      EXPECT_EQ(plugin->name, row.name);
      EXPECT_EQ(plugin->path, "/x/y.clap");
    }
  }
}

TEST(ClapDescriptor, OnlyTheExactExtensionMakesABundle) {
  // Case matters and only the last extension counts, so "Synth.clap.bak" is out. A name that is
  // nothing but ".clap" has no stem before its extension and is refused, while "..clap" has the
  // stem "." and passes.
  const std::pair<const char*, bool> names[] = {
      {"Synth.clap", true}, {"a.b.clap", true},  {"Synth.CLAP", false}, {"Synth.clap.bak", false},
      {".clap", false},     {"clap", false},     {"Synth.", false},     {"..clap", true},
  };
  for (const auto& [name, bundle] : names) EXPECT_EQ(is_bundle_name(name), bundle) << name;
}

TEST(ClapPluginsJson, APathThatIsNotUtf8FailsTheWholeList) {
  const std::vector<ClapPlugin> plugins = {{"a", "A", "/ok.clap"}, {"b", "B", "/n\xff.clap"}};
  Result<std::string> written = write_clap_plugins(plugins);
  // The first entry is fine on its own, yet the result is an error and not a list of one: a single
  // bad path leaves no partial output.
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().one_line(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace sorvani::clap_host
