// The layering, contract and route checks, the coroutine lint, the check
// of file writes, the compile budget and the header fan-out, each run
// on a small tree made from a case: every section named like a path
// ("src/base/a.h", "build/.ninja_log") is a file of the tree, "allow" the
// check's allow-list, and "report" and "exit" what the check prints and
// ends with.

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

// The script's arguments, given the tree.
using Arguments = std::vector<std::string> (*)(const sorvani::testing::TempFolder& tree);

std::vector<std::string> root_and_allow_list(const sorvani::testing::TempFolder& tree) {
  return {"--root", tree.path().string(), "--allow", tree.file("allow-list")};
}

std::vector<std::string> build_folder(const sorvani::testing::TempFolder& tree) {
  return {"--allow", tree.file("allow-list"), (tree / "build").string()};
}

// What runs in the tree before the check (none for most checks).
using Preparation = void (*)(const TextCase& c, const sorvani::testing::TempFolder& tree);

Outputs run_check(const TextCase& c, const std::string& script, Arguments arguments = root_and_allow_list,
                  Preparation prepare = nullptr) {
  sorvani::testing::TempFolder tree;
  std::vector<std::string> argv = {SORVANI_PYTHON, std::string(SORVANI_SOURCE_DIR) + "/tools/ci/" + script};
  for (std::string& argument : arguments(tree)) argv.push_back(std::move(argument));
  for (const auto& section : c.entry().sections) {
    if (section.name == "report" || section.name == "exit") continue;
    const std::string& content = c.text(section.name);
    sorvani::testing::write_text(section.name == "allow" ? tree / "allow-list" : tree / section.name, content);
  }
  if (prepare) prepare(c, tree);
  const auto run = sorvani::testing::run_program_output(argv);
  EXPECT_EQ(run.err, "");
  return Outputs{{"report", run.out}, {"exit", std::to_string(run.status) + "\n"}};
}

SORVANI_TEXT_CASES(LayeringCheck, "tests/tools/ci/cases/layering",
                   [](const TextCase& c) { return run_check(c, "check_layering.py"); });

SORVANI_TEXT_CASES(ContractCheck, "tests/tools/ci/cases/contract",
                   [](const TextCase& c) { return run_check(c, "check_contract.py"); });

SORVANI_TEXT_CASES(RoutesCheck, "tests/tools/ci/cases/routes",
                   [](const TextCase& c) { return run_check(c, "check_routes.py"); });

SORVANI_TEXT_CASES(CoroutineLint, "tests/tools/ci/cases/coroutine_lint",
                   [](const TextCase& c) { return run_check(c, "coroutine_lint.py"); });

SORVANI_TEXT_CASES(FileWritesCheck, "tests/tools/ci/cases/file_writes",
                   [](const TextCase& c) { return run_check(c, "check_file_writes.py"); });

SORVANI_TEXT_CASES(CompileBudget, "tests/tools/ci/cases/compile_budget",
                   [](const TextCase& c) { return run_check(c, "compile_budget.py", build_folder); });

SORVANI_TEXT_CASES(HeaderFanout, "tests/tools/ci/cases/header_fanout",
                   [](const TextCase& c) { return run_check(c, "header_fanout.py"); });

}  // namespace
