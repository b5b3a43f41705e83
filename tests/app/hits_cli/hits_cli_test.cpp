// `sorvani hits` end to end: the built program on files sox makes, whole
// and over a range, and on a file that does not decode.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani {
namespace {

namespace stdfs = std::filesystem;

std::string sorvani_program() { return (stdfs::path(SORVANI_BINARY_DIR) / "sorvani").string(); }

// Five low bursts at 0.5, 1.0 ... 2.5 s, mono 48 kHz.
stdfs::path kicks(const stdfs::path& dir) {
  const stdfs::path click = dir / "click.wav", gap = dir / "gap.wav", out = dir / "kicks.wav";
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "1", click.string(), "synth", "0.05",
                            "sine", "60", "fade", "0", "0.05", "0.04"}));
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "1", gap.string(), "trim", "0", "0.45"}));
  std::vector<std::string> args;
  for (int i = 0; i < 5; ++i) {
    args.push_back(gap.string());
    args.push_back(click.string());
  }
  args.push_back(gap.string());
  args.push_back(out.string());
  EXPECT_TRUE(testing::sox(args));
  return out;
}

// Each case runs the program on the five bursts with the arguments of its
// `args` section ("{file}" stands for the file).
SORVANI_TEXT_CASES(HitsCommandOutput, "tests/app/hits_cli/cases/output",
                   [](const testing::TextCase& c) {
                     static testing::TempFolder dir;
                     static const stdfs::path file = kicks(dir.path());
                     std::vector<std::string> argv = {sorvani_program(), "hits"};
                     for (const std::string& arg : c.lines("args")) {
                       argv.push_back(arg == "{file}" ? file.string() : arg);
                     }
                     const auto out = testing::run_program_output(argv);
                     EXPECT_EQ(out.status, 0) << out.err;
                     return testing::Outputs{{"stdout", out.out}};
                   });

TEST(HitsCommand, AFileThatDoesNotDecodeFailsWithTheDecodersMessage) {
  testing::TempFolder dir;
  const stdfs::path text = dir / "notes.wav";
  testing::write_text(text, "not audio");
  const auto out = testing::run_program_output({sorvani_program(), "hits", text.string()});
  EXPECT_NE(out.status, 0);
  EXPECT_EQ(out.out, "");
  EXPECT_NE(out.err.find("not a readable audio file"), std::string::npos) << out.err;
}

}  // namespace
}  // namespace sorvani
