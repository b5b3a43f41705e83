// `sorvani check` end to end: the built program run on program files written
// into a temporary folder. Each case gives the file's name and text (or no
// text: no such file), extra arguments, and the output and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "support/source_paths.h"

namespace sorvani {
namespace {

// Runs `sorvani check <dir>/<name> <args…>`; the folder's path is shown as
// "<dir>" in the output. A name from the root ("/dev/zero") is used as it
// is; a "fifo" section makes the file a FIFO nobody writes into. The run
// is given twenty seconds, so a check that waits forever fails the case.
testing::Outputs run_check(const testing::TextCase& c) {
  testing::TempFolder dir;
  const std::string name = c.lines("file").at(0);
  const std::filesystem::path file = name.starts_with('/') ? std::filesystem::path(name) : dir / name;
  if (const std::string* program = c.find("program")) testing::write_text(file, *program);
  if (c.find("fifo")) {
    EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
  }
  std::vector<std::string> argv{"timeout", "20", std::string(SORVANI_BINARY_DIR) + "/sorvani", "check",
                                file.string()};
  if (c.find("args"))
    for (const std::string& arg : c.lines("args")) argv.push_back(arg);
  testing::ProgramOutput ran = testing::run_program_output(argv);
  auto placed = [&](std::string text) {
    const std::string folder = dir.path().string();
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "<dir>");
    return text;
  };
  return {{"stdout", placed(ran.out)}, {"stderr", placed(ran.err)}, {"exit", std::to_string(ran.status) + "\n"}};
}

SORVANI_TEXT_CASES(CheckCommand, "tests/app/check_cli/cases", run_check);

TEST(CheckCommandBytes, TextThatIsNotUtf8IsRefusedBeforeAnythingIsPrinted) {
  testing::TempFolder dir;
  testing::write_text(dir / "bad.klx", "floor 0.02\n\xff\n");
  const testing::ProgramOutput ran = testing::run_program_output(
      {std::string(SORVANI_BINARY_DIR) + "/sorvani", "check", (dir / "bad.klx").string()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "Error: stream did not contain valid UTF-8\n");
}

}  // namespace
}  // namespace sorvani
