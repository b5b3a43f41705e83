#include <gtest/gtest.h>

#include "base/cli/help.h"
#include "base/cli/parse.h"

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

TEST(Parse, Refusals) {
  const std::string hint = "\n\nFor more information, try '--help'.\n";
  const std::string build_usage = "\n\nUsage: tool build [OPTIONS] <INPUT> [EXTRA]...";
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"biuld"},
       "error: unrecognized subcommand 'biuld'\n\n"
       "  tip: a similar subcommand exists: 'build'\n\n"
       "Usage: tool [COMMAND]" + hint},
      {{"zzz"}, "error: unrecognized subcommand 'zzz'\n\nUsage: tool [COMMAND]" + hint},
      {{"--", "build"},
       "error: unexpected argument 'build' found\n\n"
       "  tip: subcommand 'build' exists; to use it, remove the '--' before it\n\n"
       "Usage: tool [COMMAND]" + hint},
      {{"--level", "4", "build"},
       "error: unexpected argument '--level' found\n\n  tip: 'build --level' exists\n\n"
       "Usage: tool [COMMAND]" + hint},
      {{"--level", "4"}, "error: unexpected argument '--level' found\n\nUsage: tool [COMMAND]" + hint},
      {{"build", "in", "--levle", "2"},
       "error: unexpected argument '--levle' found\n\n"
       "  tip: a similar argument exists: '--level'\n\nUsage: tool build --level <LEVEL> <INPUT> [EXTRA]..." + hint},
      {{"build", "in", "--bogus=1"},
       "error: unexpected argument '--bogus' found\n\n"
       "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\nUsage: tool build <INPUT> [EXTRA]..." + hint},
      {{"build", "in", "-x"},
       "error: unexpected argument '-x' found\n\n"
       "  tip: to pass '-x' as a value, use '-- -x'" + build_usage + hint},
      {{"build", "in", "--level", "-1"},
       "error: unexpected argument '-1' found\n\n"
       "  tip: to pass '-1' as a value, use '-- -1'" + build_usage + hint},
      {{"build", "-V"},
       "error: unexpected argument '-V' found\n\n"
       "  tip: to pass '-V' as a value, use '-- -V'" + build_usage + hint},
      {{"list", "extra"}, "error: unexpected argument 'extra' found\n\nUsage: tool list" + hint},
      {{"build"},
       "error: the following required arguments were not provided:\n  <INPUT>\n\n"
       "Usage: tool build <INPUT> [EXTRA]..." + hint},
      {{"build", "--tag", "t"},
       "error: the following required arguments were not provided:\n  <INPUT>\n\n"
       "Usage: tool build --tag <TAG> <INPUT> [EXTRA]..." + hint},
      {{"build", "in", "--level"},
       "error: a value is required for '--level <LEVEL>' but none was supplied" + hint},
      {{"build", "in", "--level", "--quiet"},
       "error: a value is required for '--level <LEVEL>' but none was supplied" + hint},
      {{"build", "in", "--level", "--"},
       "error: a value is required for '--level <LEVEL>' but none was supplied" + hint},
      {{"build", "in", "--mode"},
       "error: a value is required for '--mode <MODE>' but none was supplied\n"
       "  [possible values: fast, slow]" + hint},
      {{"build", "in", "--mode="},
       "error: a value is required for '--mode <MODE>' but none was supplied\n"
       "  [possible values: fast, slow]" + hint},
      {{"build", ""}, "error: a value is required for '<INPUT>' but none was supplied" + hint},
      {{"build", "in", "--level=x"},
       "error: invalid value 'x' for '--level <LEVEL>': invalid digit found in string" + hint},
      {{"build", "in", "--level", "70000"},
       "error: invalid value '70000' for '--level <LEVEL>': 70000 is not in 0..=65535" + hint},
      {{"build", "in", "--scale", "1.2.3"},
       "error: invalid value '1.2.3' for '--scale <SCALE>': invalid float literal" + hint},
      {{"build", "in", "-n", ""},
       "error: invalid value '' for '--count <COUNT>': cannot parse integer from empty string" + hint},
      {{"build", "in", "--mode", "Slow"},
       "error: invalid value 'Slow' for '--mode <MODE>'\n  [possible values: fast, slow]\n\n"
       "  tip: a similar value exists: 'slow'" + hint},
      {{"build", "in", "--mode", "zzz"},
       "error: invalid value 'zzz' for '--mode <MODE>'\n  [possible values: fast, slow]" + hint},
      {{"build", "in", "--level", "1", "--level", "2"},
       "error: the argument '--level <LEVEL>' cannot be used multiple times" + build_usage + hint},
      {{"build", "in", "-q", "--quiet"},
       "error: the argument '--quiet' cannot be used multiple times" + build_usage + hint},
      {{"build", "in", "--quiet=yes"},
       "error: unexpected value 'yes' for '--quiet' found; no more were expected\n\n"
       "Usage: tool build --quiet <INPUT> [EXTRA]..." + hint},
      {{"build", "in", "x", "\xff"},
       "error: invalid UTF-8 was detected in one or more arguments" + build_usage + hint},
      // A value waits until the next argument settles it: a refusal met
      // first neither counts it as used nor reports its own problem.
      {{"build", "in", "--level", "4", "--quiet=yes"},
       "error: unexpected value 'yes' for '--quiet' found; no more were expected\n\n"
       "Usage: tool build --quiet <INPUT> [EXTRA]..." + hint},
      {{"build", "in", "--level", "x", "-q"},
       "error: invalid value 'x' for '--level <LEVEL>': invalid digit found in string" + hint},
      {{"build", "in", "--level", "x", "--bogus"},
       "error: unexpected argument '--bogus' found\n\n"
       "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
       "Usage: tool build --level <LEVEL> <INPUT> [EXTRA]..." + hint},
      {{"build", "in", "--level", "1", "--level", "2", "--bogus"},
       "error: unexpected argument '--bogus' found\n\n"
       "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
       "Usage: tool build <INPUT> [EXTRA]..." + hint},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'\n\nUsage: tool [COMMAND]" + hint},
      {{"help", "list", "deeper"},
       "error: unrecognized subcommand 'deeper'\n\nUsage: tool list" + hint},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    Exit exit = exit_of(run(c.args));
    EXPECT_EQ(exit.code, 2);
    EXPECT_EQ(exit.stream, Stream::Err);
    EXPECT_EQ(exit.text, c.text);
  }
}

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
