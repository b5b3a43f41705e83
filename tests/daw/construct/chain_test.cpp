/*
 * Small construct programs are parsed, turned into a chain of operator stages and timed points,
 * and checked field by field. The ConstructChain tests feed in-memory text through first_construct
 * into build_construct_chain. The SetProgramLoader tests write files into a temporary folder and
 * go through load_set_keltra_program, which also picks the construct, shifts the bars and refuses
 * paths that lead out of the folder. Both report failure as a value with a message, so a test
 * checks ok() before it reads value() or error().
 */
#include "daw/construct/chain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::construct {
namespace {

// A helper that returns a value cannot use ASSERT, so a failed parse is recorded with EXPECT and
// an empty construct goes back to the caller. The diagnostic is read only when the check fails. On
// a good parse std::get<Diagnostic> would throw, but the streamed part is not evaluated then.
keltra::KeltraConstruct first_construct(std::string_view text) {
  const keltra::KeltraParse parsed = keltra::parse_keltra(text);
  const auto* program = std::get_if<keltra::KeltraProgram>(&parsed);
  EXPECT_TRUE(program) << std::get<Diagnostic>(parsed).message;
  if (!program || program->constructs.empty()) return {};
  return program->constructs.front();
}

TEST(ConstructChain, StagesTakeTheirWrittenValuesAndModes) {
  struct Case {
    const char* stage;
    std::uint8_t mode;
  };
  // Mode words match by exact case: high gives 1 and band gives 2, while low, the capitalised High
  // and a missing word all give 0 without an error.
  for (const Case c : {Case{"filter(high, cutoff: 900#10)", 1}, Case{"filter(band, cutoff: 900#10)", 2},
                       Case{"filter(low, cutoff: 900#10)", 0}, Case{"filter(High, cutoff: 900#10)", 0},
                       Case{"filter(cutoff: 900#10)", 0}}) {
    SCOPED_TRACE(c.stage);
    auto chain = build_construct_chain(
        first_construct(std::string("construct c from track(x) {\n  stage f := ") + c.stage + "\n}\n"));
    ASSERT_TRUE(chain.ok()) << chain.error().message;
    // This has to stop the test, because stages[0] is read next.
    ASSERT_EQ(chain.value().stages.size(), 1u);
    const kdsp::OperatorStage& stage = chain.value().stages[0];
    EXPECT_EQ(stage.mode, c.mode);
    EXPECT_EQ(stage.values[0], 900);
    EXPECT_EQ(stage.values[1], 0.707) << "q keeps its default";
  }
}

// A set line binds to the first stage with its name and looks no further. Here cut is both a
// filter and a delay, so cut.beats finds the filter, which has no such parameter, and is dropped
// although the delay has one. The line for nowhere matches no stage and is dropped too. Four set
// lines therefore leave two points, and the build still succeeds.
TEST(ConstructChain, SetLinesFindTheFirstStageOfTheirName) {
  auto chain = build_construct_chain(first_construct(
      "construct c from track(x) {\n"
      "  stage cut := filter(low, cutoff: 30000#10)\n"
      "  stage cut := delay(beats: 0.5#0.001)\n"
      "  set cut.cutoff 1200#10 at bar 18.5\n"
      "  set cut.cutoff 1300#10 at bar 18.5\n"
      "  set cut.beats 1#0.001 at bar 19\n"
      "  set nowhere.q 1#0.01 at bar 19\n"
      "}\n"));
  ASSERT_TRUE(chain.ok()) << chain.error().message;
  EXPECT_EQ(chain.value().stages[0].values[0], 30000) << "values are taken as written";
  const std::vector<ChainPoint>& points = chain.value().points;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].value, 1200);
  // Two points on the same bar are both kept, in written order.
  EXPECT_EQ(points[1].value, 1300);
  EXPECT_EQ(points[1].bar, 18.5);
  EXPECT_EQ(points[1].stage, 0u);
  EXPECT_EQ(points[1].param, 0u);
}

TEST(ConstructChain, RefusesWhatCannotRender) {
  struct Case {
    const char* body;
    const char* message;
  };
  // All three bodies parse, so the refusal comes from the chain builder. The last one has a stage
  // but no operator, and its message names the construct rather than the stage.
  const Case cases[] = {
      {"stage s := wobble(rate: 1#0.1)", "there is no operator `wobble`"},
      {"stage s := delay(speed: 1#0.1)", "delay has no parameter `speed`"},
      {"stage s clap \"plug\"", "`c` has no operator to render: write stage x := op(...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto chain = build_construct_chain(
        first_construct(std::string("construct c from track(x) {\n  ") + c.body + "\n}\n"));
    ASSERT_FALSE(chain.ok());
    EXPECT_EQ(chain.error().message, c.message);
  }
}

// The loader skips plugin_only, whose only stage is a plugin, and takes the next construct. It
// also rebases the points: with bars 17 to 20, bar 18.5 becomes 18.5 - 17 = 1.5. Without a span it
// counts from bar 1, so the same line gives 17.5. The chain builder alone leaves 18.5 as written.
TEST(SetProgramLoader, TakesTheFirstConstructWithAnOperatorAndCountsBarsFromIt) {
  sorvani::testing::TempFolder set;
  std::filesystem::create_directories(set.path() / "sub");
  sorvani::testing::write_text(set.path() / "sub" / "x.klx",
                               "construct plugin_only from track(x) {\n  stage s clap \"plug\"\n}\n"
                               "construct cut from track(x) bars 17 to 20 {\n"
                               "  stage cut := filter(low, cutoff: 900#10)\n"
                               "  set cut.cutoff 1200#10 at bar 18.5\n}\n");
  sorvani::testing::write_text(set.path() / "open.klx",
                               "construct cut from track(x) {\n"
                               "  stage cut := filter(low, cutoff: 900#10)\n"
                               "  set cut.cutoff 1200#10 at bar 18.5\n}\n");
  auto spanned = load_set_keltra_program(set.path(), "sub/x.klx");
  ASSERT_TRUE(spanned.ok()) << spanned.error().message;
  EXPECT_EQ(spanned.value().points.at(0).bar, 1.5);
  auto open = load_set_keltra_program(set.path(), "open.klx");
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open.value().points.at(0).bar, 17.5);
}

TEST(SetProgramLoader, StaysInsideTheSetFolder) {
  sorvani::testing::TempFolder root;
  const std::filesystem::path set = root.path() / "set";
  std::filesystem::create_directories(set);
  // This program would load if it lay in the set folder, so the refusals below are about its place
  // and not its content.
  sorvani::testing::write_text(root.path() / "outside.klx", "construct c from track(x) {\n"
                                                            "  stage f := filter(low)\n}\n");
  // The link's own path lies inside the folder and only its target is outside, so comparing the
  // spelled path would not be enough to refuse it.
  std::filesystem::create_symlink(root.path() / "outside.klx", set / "link.klx");
  sorvani::testing::write_text(set / "broken.klx", "construct c from track(x) {\n  stage f := \n}\n");
  // A program without constructs still parses, so it reaches the check for an operator stage.
  sorvani::testing::write_text(set / "empty.klx", "floor 0.01\n");
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"../outside.klx", "name a file inside the set's folder"},
      {(root.path() / "outside.klx").string(), "name a file inside the set's folder"},
      {"link.klx", "name a file inside the set's folder"},
      {"missing.klx", "there is no such file in the set's folder"},
      {"empty.klx", "it has no construct with an operator stage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = load_set_keltra_program(set, c.name);
    ASSERT_FALSE(chain.ok());
    EXPECT_EQ(chain.error().message, c.message);
  }
  auto broken = load_set_keltra_program(set, "broken.klx");
  ASSERT_FALSE(broken.ok());
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // message begins with a line reference.
  EXPECT_EQ(broken.error().message.rfind("line ", 0), 0u) << broken.error().message;
  EXPECT_EQ(broken.error().message.find("(")  , std::string::npos) << "the remedy is left out";
}

}  // namespace
}  // namespace sorvani::construct
