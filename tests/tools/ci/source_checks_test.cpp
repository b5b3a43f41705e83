// The layering check and the coroutine lint, each run on a small tree made
// from a case: every section named like a path ("src/base/a.h") is a file of
// the tree, "allow" the check's allow-list, and "report" and "exit" what the
// check prints and ends with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "support/source_paths.h"

namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

Outputs run_check(const TextCase& c, const std::string& script) {
  sorvani::testing::TempFolder tree;
  std::vector<std::string> argv = {SORVANI_PYTHON, std::string(SORVANI_SOURCE_DIR) + "/tools/ci/" + script,
                                   "--root", tree.path().string(), "--allow", tree.file("allow-list")};
  for (const auto& section : c.entry().sections) {
    if (section.name == "report" || section.name == "exit") continue;
    const std::string& content = c.text(section.name);
    sorvani::testing::write_text(section.name == "allow" ? tree / "allow-list" : tree / section.name, content);
  }
  const auto run = sorvani::testing::run_program_output(argv);
  EXPECT_EQ(run.err, "");
  return Outputs{{"report", run.out}, {"exit", std::to_string(run.status) + "\n"}};
}

SORVANI_TEXT_CASES(LayeringCheck, "tests/tools/ci/cases/layering",
                   [](const TextCase& c) { return run_check(c, "check_layering.py"); });

SORVANI_TEXT_CASES(CoroutineLint, "tests/tools/ci/cases/coroutine_lint",
                   [](const TextCase& c) { return run_check(c, "coroutine_lint.py"); });

}  // namespace
