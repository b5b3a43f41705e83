#include <gtest/gtest.h>

#include "base/cli/help.h"
#include "base/cli/parse.h"
#include "support/cli_reads.h"

namespace sorvani::cli {
namespace {

// A small tree with one of each shape the parser knows.
Command test_tree() {
  Command build;
  build.name = "build";
  build.about = "Build things";
  build.args = {
      required(positional("input", ValueKind::Path, "What to build")),
      repeatable(positional("extra", ValueKind::Text)),
      with_default(option("level", ValueKind::U16, "How hard to try"), "3"),
      repeatable(option("tag", ValueKind::Text, "A tag (repeatable)")),
      with_short(flag("quiet", "Say less"), 'q'),
      with_default(with_values(option("mode", ValueKind::Choice, "How to go"),
                               {{"fast", "quick and loose"}, {"slow", "careful"}}),
                   "fast"),
      option("scale", ValueKind::F64),
      with_short(option("count", ValueKind::U64, "How many"), 'n'),
  };
  Command list;
  list.name = "list";
  list.about = "List things";
  Command top;
  top.name = "tool";
  top.version = "1.2.3";
  top.about = "A tool for tests";
  top.subcommands = {build, list};
  return top;
}

Outcome run(std::vector<std::string> args) {
  static const Command tree = test_tree();
  args.insert(args.begin(), "/usr/bin/tool");
  return parse(tree, args);
}

const Matches& build_matches(const Outcome& outcome) {
  const Matches& top = std::get<Matches>(outcome);
  EXPECT_EQ(top.subcommand, "build");
  return *top.sub;
}

std::vector<std::string> texts(const Matches& matches, std::string_view id) {
  FieldReader reader(matches);
  return reader.texts(id);
}

Exit exit_of(const Outcome& outcome) {
  if (const Exit* exit = std::get_if<Exit>(&outcome)) return *exit;
  ADD_FAILURE() << "the command line was accepted";
  return {};
}

TEST(Parse, OptionValueJoinedOrSeparateReadsTheSame) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"build", "in", "--level=4", "--mode=slow", "-n=7"},
           {"build", "in", "--level", "4", "--mode", "slow", "-n", "7"},
           {"build", "--level", "4", "in", "-n7", "--mode", "slow"},
       }) {
    Outcome outcome = run(args);
    ASSERT_TRUE(std::holds_alternative<Matches>(outcome));
    FieldReader reader(build_matches(outcome));
    EXPECT_EQ(reader.path("input"), "in");
    EXPECT_EQ(reader.integer("level"), 4u);
    EXPECT_EQ(reader.choice("mode"), 1u);
    EXPECT_EQ(reader.integer("count"), 7u);
  }
}

TEST(Parse, ValuesKeepTheirOrderAndDefaultsFillTheRest) {
  Outcome outcome = run({"build", "in", "x", "--tag", "a", "--tag=b", "y", "-q"});
  ASSERT_TRUE(std::holds_alternative<Matches>(outcome));
  const Matches& matches = build_matches(outcome);
  EXPECT_EQ(texts(matches, "tag"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(matches, "extra"), (std::vector<std::string>{"x", "y"}));
  FieldReader reader(matches);
  EXPECT_TRUE(reader.flag("quiet"));
  EXPECT_EQ(reader.integer("level"), 3u);
  EXPECT_EQ(reader.choice("mode"), 0u);
  EXPECT_EQ(reader.optional_real("scale"), std::nullopt);
  EXPECT_EQ(reader.optional_integer("count"), std::nullopt);
  EXPECT_FALSE(matches.args[2].given);  // level came from its default
  EXPECT_FALSE(reader.missing());
}

TEST(Parse, DoubleDashEndsOptions) {
  Outcome outcome = run({"build", "--", "-q", "--level"});
  ASSERT_TRUE(std::holds_alternative<Matches>(outcome));
  const Matches& matches = build_matches(outcome);
  FieldReader reader(matches);
  EXPECT_EQ(reader.path("input"), "-q");
  EXPECT_EQ(texts(matches, "extra"), std::vector<std::string>{"--level"});
  EXPECT_FALSE(reader.flag("quiet"));
}

TEST(Parse, ShortFlagsCluster) {
  Outcome outcome = run({"build", "in", "-qn5"});
  ASSERT_TRUE(std::holds_alternative<Matches>(outcome));
  FieldReader reader(build_matches(outcome));
  EXPECT_TRUE(reader.flag("quiet"));
  EXPECT_EQ(reader.integer("count"), 5u);
}

TEST(Parse, NoSubcommandIsAcceptedWhenNotRequired) {
  Outcome outcome = run({});
  ASSERT_TRUE(std::holds_alternative<Matches>(outcome));
  EXPECT_EQ(std::get<Matches>(outcome).sub, nullptr);
}

TEST(Parse, HelpAndVersionEndWithStatusZeroOnStandardOutput) {
  static const Command tree = test_tree();
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--version"}, "tool 1.2.3\n"},
      {{"-V"}, "tool 1.2.3\n"},
      {{"-h"}, render_help(tree, "tool", false)},
      {{"help"}, render_help(tree, "tool", true)},
      {{"build", "-h"}, render_help(tree.subcommands[0], "tool build", false)},
      {{"build", "--help"}, render_help(tree.subcommands[0], "tool build", true)},
      {{"help", "build"}, render_help(tree.subcommands[0], "tool build", true)},
      // Help wins over what is missing, but not over what came before it.
      {{"build", "--level", "4", "-h"}, render_help(tree.subcommands[0], "tool build", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Exit exit = exit_of(run(c.args));
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.stream, Stream::Out);
    EXPECT_EQ(exit.text, c.text);
  }
  EXPECT_NE(render_help(tree.subcommands[0], "tool build", true),
            render_help(tree.subcommands[0], "tool build", false));
}

// Refusal texts: the files under cases/, one command line per case with one
// argument per line.
SORVANI_TEXT_CASES(ParseRefusals, "tests/base/cli/cases", [](const sorvani::testing::TextCase& c) {
  return sorvani::testing::exit_outputs(run(c.lines("args")));
});

TEST(Parse, RequiredSubcommandAndHelpWhenEmpty) {
  Command tree = test_tree();
  tree.subcommand_required = true;
  std::vector<std::string> args = {"tool", "--"};
  Exit exit = exit_of(parse(tree, args));
  EXPECT_EQ(exit.code, 2);
  EXPECT_EQ(exit.text,
            "error: 'tool' requires a subcommand but one was not provided\n"
            "  [subcommands: build, list, help]\n\nUsage: tool <COMMAND>\n\n"
            "For more information, try '--help'.\n");

  tree.help_when_empty = true;
  for (auto given : {std::vector<std::string>{"tool"}, std::vector<std::string>{"tool", "--"}}) {
    exit = exit_of(parse(tree, given));
    EXPECT_EQ(exit.code, 2);
    EXPECT_EQ(exit.stream, Stream::Err);
    EXPECT_EQ(exit.text, render_help(tree, "tool", false));
  }
}

TEST(Parse, ProgramNameComesFromTheFirstArgument) {
  Command tree = test_tree();
  std::vector<std::string> args = {"./bin/renamed.exe", "zzz"};
  EXPECT_NE(exit_of(parse(tree, args)).text.find("Usage: renamed [COMMAND]"), std::string::npos);
  args = {"./tool", "-V"};
  EXPECT_EQ(exit_of(parse(tree, args)).text, "tool 1.2.3\n");  // the version names the command
}

TEST(FieldReader, NamesTheFirstFieldWithoutAValue) {
  Command tree = test_tree();
  std::vector<std::string> args = {"tool", "build", "in"};
  Outcome outcome = parse(tree, args);
  ASSERT_TRUE(std::holds_alternative<Matches>(outcome));
  FieldReader reader(build_matches(outcome));
  EXPECT_EQ(reader.real("scale"), 0.0);  // no default, nothing given
  EXPECT_FALSE(reader.flag("nonexistent"));
  EXPECT_EQ(reader.missing(), "scale");
  Exit exit = missing_field_exit(tree, args, *reader.missing());
  EXPECT_EQ(exit.code, 2);
  EXPECT_EQ(exit.text,
            "error: the following required argument was not provided: scale\n\n"
            "Usage: tool [COMMAND]\n\nFor more information, try '--help'.\n");
}

}  // namespace
}  // namespace sorvani::cli

namespace sorvani::cli {
namespace {

TEST(Parse, SeveralNearSubcommandsAreAllNamedLeastSimilarFirst) {
  Command top;
  top.name = "tool";
  for (const char* name : {"stash", "start", "status"}) {
    Command sub;
    sub.name = name;
    top.subcommands.push_back(sub);
  }
  std::vector<std::string> args = {"tool", "statr"};
  Outcome outcome = parse(top, args);
  ASSERT_TRUE(std::holds_alternative<Exit>(outcome));
  EXPECT_EQ(std::get<Exit>(outcome).text,
            "error: unrecognized subcommand 'statr'\n\n"
            "  tip: some similar subcommands exist: 'stash', 'status', 'start'\n\n"
            "Usage: tool [COMMAND]\n\nFor more information, try '--help'.\n");
}

}  // namespace
}  // namespace sorvani::cli
