// `sorvani touchpad [--watch S]` end to end: the built program, with the
// touchpad of each case's script (none without one), prints the listing,
// the report as JSON and, watching, a line per frame.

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

// Each case runs the program with the arguments of its `args` section;
// a `script` section becomes the touchpad it reads. Without a touchpad
// the studio's own platform answers: on Linux, none.
SORVANI_TEXT_CASES(TouchpadCommandOutput, "tests/app/touchpad_cli/cases",
                   [](const testing::TextCase& c) {
                     testing::TempFolder dir;
                     std::vector<std::string> argv = {"env", "-u", "SORVANI_TOUCHPAD_SCRIPT"};
                     if (const std::string* script = c.find("script")) {
                       const stdfs::path file = dir / "touchpad.json";
                       testing::write_text(file, *script);
                       argv = {"env", "SORVANI_TOUCHPAD_SCRIPT=" + file.string()};
                     }
                     argv.push_back((stdfs::path(SORVANI_BINARY_DIR) / "sorvani").string());
                     argv.push_back("touchpad");
                     for (const std::string& arg : c.lines("args")) argv.push_back(arg);
                     const auto out = testing::run_program_output(argv);
                     return testing::Outputs{{"stdout", out.out},
                                             {"stderr", out.err},
                                             {"status", std::to_string(out.status) + "\n"}};
                   });

}  // namespace
}  // namespace sorvani
