// The sweep of the home at start-up: what killed runs left goes in one log
// line, and projects and sets whose stored document does not read are
// named in the log and kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/modules/leftovers.h"
#include "base/log/log.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::modules {
namespace {

using sorvani::testing::TempFolder;
namespace stdfs = std::filesystem;

std::string with_home_named(std::string text, const stdfs::path& home) {
  for (std::size_t at; (at = text.find(home.string())) != std::string::npos;) {
    text.replace(at, home.string().size(), "<home>");
  }
  return text;
}

// files: "<path in the home> <content>" per line. log: what the sweep
// logged, without time stamps; left: every file afterwards, sorted.
sorvani::testing::Outputs sweep_home_case(const sorvani::testing::TextCase& c) {
  TempFolder home, logs;
  for (const std::string& line : c.lines("files")) {
    const std::size_t space = line.find(' ');
    sorvani::testing::write_text(home / line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
  }
  log::Output output;
  output.file = logs / "studio.log";
  EXPECT_TRUE(log::install(*log::parse_filter(log::kDefaultDirectives), output).ok());
  sweep_home_leftovers(home.path());
  log::get("sorvani_daemon::files")->flush();
  EXPECT_TRUE(log::install(log::Filter{}, log::Output{}).ok());

  std::istringstream lines(sorvani::testing::read_text(logs / "studio.log"));
  std::string logged;
  for (std::string line; std::getline(lines, line);) logged += line.substr(line.find(' ') + 1) + "\n";
  std::set<std::string> left;
  for (const auto& entry : stdfs::recursive_directory_iterator(home.path())) {
    if (!entry.is_directory()) left.insert(entry.path().lexically_relative(home.path()).string());
  }
  std::string listed;
  for (const std::string& name : left) listed += name + "\n";
  return {{"log", with_home_named(logged, home.path())}, {"left", listed}};
}

SORVANI_TEXT_CASES(HomeLeftovers, "tests/app/modules/cases/leftovers", sweep_home_case);

}  // namespace
}  // namespace sorvani::modules
