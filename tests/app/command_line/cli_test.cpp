#include <gtest/gtest.h>

#include "app/command_line/cli.h"
#include "support/cli_reads.h"
#include "support/fixtures.h"

namespace sorvani::app {
namespace {

std::string fixture(const std::string& name) {
  return sorvani::testing::read_fixture(std::string(SORVANI_SOURCE_DIR) +
                                        "/tests/app/command_line/fixtures/" + name);
}

std::variant<Cli, cli::Exit> read(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/sorvani/sorvani");
  return read_cli(args);
}

Cli accepted(const std::vector<std::string>& args) {
  return sorvani::testing::accepted_cli(read(args));
}

template <class T>
T accepted_as(const std::vector<std::string>& args) {
  Cli cli = accepted(args);
  if (!cli.cmd || !std::holds_alternative<T>(*cli.cmd)) {
    ADD_FAILURE() << "another subcommand";
    return T{};
  }
  return std::get<T>(*cli.cmd);
}

cli::Exit exit_of(const std::vector<std::string>& args) {
  return sorvani::testing::exit_of_cli(read(args));
}

TEST(SorvaniHelp, MatchesTheFixtures) {
  struct Case {
    std::vector<std::string> args;
    std::string fixture;
  } cases[] = {
      {{"--help"}, "help.txt"},
      {{"-h"}, "help.txt"},
      {{"help"}, "help.txt"},
      {{"studio", "--help"}, "help_studio.txt"},
      {{"serve", "-h"}, "help_serve.txt"},
      {{"help", "serve"}, "help_serve.txt"},
      {{"check", "--help"}, "help_check.txt"},
      {{"observe", "--help"}, "help_observe.txt"},
      {{"arrange", "--help"}, "help_arrange.txt"},
      {{"tags", "--help"}, "help_tags.txt"},
      {{"touchpad", "--help"}, "help_touchpad.txt"},
      {{"analyse", "--help"}, "help_analyse.txt"},
      {{"hits", "--help"}, "help_hits.txt"},
      {{"plan", "--help"}, "help_plan.txt"},
      {{"plan", "p", "f", "--check", "-h"}, "help_plan.txt"},
      {{"help", "help"}, "help_help.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    cli::Exit exit = exit_of(c.args);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.stream, cli::Stream::Out);
    EXPECT_EQ(exit.text, fixture(c.fixture));
  }
}

TEST(SorvaniVersion, OnTheTopCommandOnly) {
  for (const char* flag : {"--version", "-V"}) {
    cli::Exit exit = exit_of({flag});
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.stream, cli::Stream::Out);
    EXPECT_EQ(exit.text, "sorvani 0.2.0\n");
  }
  EXPECT_EQ(exit_of({"studio", "-V"}).code, 2);
}

TEST(SorvaniRefusals, ExactTexts) {
  const std::string hint = "\n\nFor more information, try '--help'.\n";
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"stuido"},
       "error: unrecognized subcommand 'stuido'\n\n"
       "  tip: a similar subcommand exists: 'studio'\n\n"
       "Usage: sorvani [COMMAND]" + hint},
      {{"anlayse", "a.wav"},
       "error: unrecognized subcommand 'anlayse'\n\n"
       "  tip: a similar subcommand exists: 'analyse'\n\n"
       "Usage: sorvani [COMMAND]" + hint},
      {{"render"}, "error: unrecognized subcommand 'render'\n\nUsage: sorvani [COMMAND]" + hint},
      // Options belong to the subcommands and come after them.
      {{"--port", "8000"}, "error: unexpected argument '--port' found\n\nUsage: sorvani [COMMAND]" + hint},
      {{"--no-browser"}, "error: unexpected argument '--no-browser' found\n\nUsage: sorvani [COMMAND]" + hint},
      {{"--port", "8000", "studio"},
       "error: unexpected argument '--port' found\n\n  tip: 'studio --port' exists\n\n"
       "Usage: sorvani [COMMAND]" + hint},
      {{"studio", "--prot", "8000"},
       "error: unexpected argument '--prot' found\n\n  tip: a similar argument exists: '--port'\n\n"
       "Usage: sorvani studio --port <PORT>" + hint},
      {{"studio", "--port", "65536"},
       "error: invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535" + hint},
      {{"studio", "--port=-1"}, "error: invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535" + hint},
      {{"studio", "--port", "-1"},
       "error: unexpected argument '-1' found\n\nUsage: sorvani studio [OPTIONS]" + hint},
      {{"studio", "--port", "http"},
       "error: invalid value 'http' for '--port <PORT>': invalid digit found in string" + hint},
      {{"studio", "--port"}, "error: a value is required for '--port <PORT>' but none was supplied" + hint},
      {{"studio", "--home", ""}, "error: a value is required for '--home <HOME>' but none was supplied" + hint},
      {{"studio", "--no-browser=yes"},
       "error: unexpected value 'yes' for '--no-browser' found; no more were expected\n\n"
       "Usage: sorvani studio --no-browser" + hint},
      {{"studio", "--no-browser", "--no-browser"},
       "error: the argument '--no-browser' cannot be used multiple times\n\n"
       "Usage: sorvani studio [OPTIONS]" + hint},
      {{"studio", "extra"}, "error: unexpected argument 'extra' found\n\nUsage: sorvani studio [OPTIONS]" + hint},
      {{"serve", "--token", "a", "--token", "b"},
       "error: the argument '--token <TOKEN>' cannot be used multiple times\n\n"
       "Usage: sorvani serve [OPTIONS]" + hint},
      {{"serve", "--token", "\xff"},
       "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: sorvani serve [OPTIONS]" + hint},
      {{"check"},
       "error: the following required arguments were not provided:\n  <FILE>\n\n"
       "Usage: sorvani check <FILE>" + hint},
      {{"check", "a.drn", "--backend-resolution", "fine"},
       "error: invalid value 'fine' for '--backend-resolution <BACKEND_RESOLUTION>': invalid float literal" + hint},
      {{"check", "a.drn", "--bogus"},
       "error: unexpected argument '--bogus' found\n\n"
       "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\nUsage: sorvani check <FILE>" + hint},
      {{"check", "-x"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'\n\n"
       "Usage: sorvani check [OPTIONS] <FILE>" + hint},
      {{"observe", "a.wav", "b.wav"},
       "error: unexpected argument 'b.wav' found\n\nUsage: sorvani observe <RENDER>" + hint},
      {{"observe", ""}, "error: a value is required for '<RENDER>' but none was supplied" + hint},
      {{"arrange"},
       "error: the following required arguments were not provided:\n  <PROJECT>\n\n"
       "Usage: sorvani arrange <PROJECT>" + hint},
      {{"tags", "p", "--resolve", "warm", "pad"},
       "error: unexpected argument 'pad' found\n\nUsage: sorvani tags [OPTIONS] <PROJECT>" + hint},
      {{"touchpad", "--watch", "1.5"},
       "error: invalid value '1.5' for '--watch <WATCH>': invalid digit found in string" + hint},
      {{"touchpad", "--watch", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--watch <WATCH>': number too large to fit in "
       "target type" + hint},
      {{"hits", "a.wav", "--from", ""},
       "error: invalid value '' for '--from <FROM>': cannot parse float from empty string" + hint},
      {{"hits", "a.wav", "--to", "-2"},
       "error: unexpected argument '-2' found\n\n  tip: to pass '-2' as a value, use '-- -2'\n\n"
       "Usage: sorvani hits [OPTIONS] <FILE>" + hint},
      {{"plan", "p"},
       "error: the following required arguments were not provided:\n  <FILE>\n\n"
       "Usage: sorvani plan <PROJECT> <FILE>" + hint},
      {{"plan"},
       "error: the following required arguments were not provided:\n  <PROJECT>\n  <FILE>\n\n"
       "Usage: sorvani plan <PROJECT> <FILE>" + hint},
      {{"plan", "p", "f", "--check=no"},
       "error: unexpected value 'no' for '--check' found; no more were expected\n\n"
       "Usage: sorvani plan --check <PROJECT> <FILE>" + hint},
      {{"help", "stuido"}, "error: unrecognized subcommand 'stuido'\n\nUsage: sorvani [COMMAND]" + hint},
      // The launcher filter looks at values too, leaving --home without one.
      {{"studio", "--home", "-psn_0_1234"},
       "error: a value is required for '--home <HOME>' but none was supplied" + hint},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    cli::Exit exit = exit_of(c.args);
    EXPECT_EQ(exit.code, 2);
    EXPECT_EQ(exit.stream, cli::Stream::Err);
    EXPECT_EQ(exit.text, c.text);
  }
}

TEST(SorvaniRecord, NoSubcommandLeavesTheCommandAbsent) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-psn_0_4242"}, {"--"}}) {
    Cli cli = accepted(args);
    EXPECT_FALSE(cli.cmd.has_value());
  }
  // The program path is filtered like any other argument: the next one then
  // stands in for it.
  std::vector<std::string> args = {"-psn_0_1", "studio", "stuido"};
  auto result = read_cli(args);
  ASSERT_TRUE(std::holds_alternative<cli::Exit>(result));
  EXPECT_NE(std::get<cli::Exit>(result).text.find("Usage: studio [COMMAND]"), std::string::npos);
}

TEST(SorvaniRecord, StudioDefaultsAndValues) {
  auto studio = accepted_as<command::Studio>({"studio"});
  EXPECT_EQ(studio.home, std::nullopt);
  EXPECT_EQ(studio.port, 7749);
  EXPECT_FALSE(studio.no_browser);

  studio = accepted_as<command::Studio>({"studio", "--port", "0", "--home=/srv/s", "--no-browser"});
  EXPECT_EQ(studio.port, 0);
  EXPECT_EQ(studio.home, std::filesystem::path("/srv/s"));
  EXPECT_TRUE(studio.no_browser);
  EXPECT_EQ(accepted_as<command::Studio>({"studio", "--port=65535"}).port, 65535);
  EXPECT_EQ(accepted_as<command::Studio>({"studio", "-psn_1", "--port", "8000"}).port, 8000);
}

TEST(SorvaniRecord, ServeDefaultsAndRepeatedClapDirs) {
  auto serve = accepted_as<command::Serve>({"serve"});
  EXPECT_EQ(serve.addr, "127.0.0.1:7749");
  EXPECT_EQ(serve.watch, std::nullopt);
  EXPECT_EQ(serve.workspace, "workspace");
  EXPECT_EQ(serve.ollama, "http://127.0.0.1:11434");
  EXPECT_EQ(serve.model, "llama3.2");
  EXPECT_EQ(serve.token, std::nullopt);
  EXPECT_EQ(serve.fl_addr, "127.0.0.1:7750");
  EXPECT_TRUE(serve.clap_dir.empty());

  serve = accepted_as<command::Serve>({"serve", "--clap-dir", "A", "--token=", "--clap-dir=B",
                                       "--addr", "[::1]:9000", "--watch", "renders"});
  EXPECT_EQ(serve.clap_dir, (std::vector<std::filesystem::path>{"A", "B"}));
  EXPECT_EQ(serve.token, "");  // an empty text is a text
  EXPECT_EQ(serve.addr, "[::1]:9000");
  EXPECT_EQ(serve.watch, std::filesystem::path("renders"));
}

TEST(SorvaniRecord, ConsoleSubcommands) {
  auto check = accepted_as<command::Check>({"check", "a.drn"});
  EXPECT_EQ(check.file, "a.drn");
  EXPECT_EQ(check.backend_resolution, 0.001);
  EXPECT_EQ(accepted_as<command::Check>({"check", "--backend-resolution", "1e-3", "a.drn"}).backend_resolution,
            0.001);

  EXPECT_EQ(accepted_as<command::Observe>({"observe", "r.wav"}).render, "r.wav");
  EXPECT_EQ(accepted_as<command::Observe>({"observe", "--", "-r.wav"}).render, "-r.wav");

  auto arrange = accepted_as<command::Arrange>({"arrange", "proj", "--dry-run"});
  EXPECT_EQ(arrange.project, "proj");
  EXPECT_TRUE(arrange.dry_run);

  auto tags = accepted_as<command::Tags>({"tags", "proj", "--resolve", "warm pad"});
  EXPECT_EQ(tags.resolve, "warm pad");
  EXPECT_EQ(accepted_as<command::Tags>({"tags", "proj"}).resolve, std::nullopt);

  EXPECT_EQ(accepted_as<command::Touchpad>({"touchpad"}).watch, std::nullopt);
  EXPECT_EQ(accepted_as<command::Touchpad>({"touchpad", "--watch", "10"}).watch, 10u);
  EXPECT_EQ(accepted_as<command::Touchpad>({"touchpad", "--watch", "+3"}).watch, 3u);

  auto analyse = accepted_as<command::Analyse>({"analyse"});
  EXPECT_TRUE(analyse.files.empty());
  EXPECT_FALSE(analyse.json);
  analyse = accepted_as<command::Analyse>({"analyse", "b.wav", "--json", "a.wav"});
  EXPECT_EQ(analyse.files, (std::vector<std::filesystem::path>{"b.wav", "a.wav"}));
  EXPECT_TRUE(analyse.json);

  auto hits = accepted_as<command::Hits>({"hits", "k.wav"});
  EXPECT_EQ(hits.from, 0.0);
  EXPECT_EQ(hits.to, std::nullopt);
  hits = accepted_as<command::Hits>({"hits", "k.wav", "--from=-1.5", "--to", "12"});
  EXPECT_EQ(hits.from, -1.5);
  EXPECT_EQ(hits.to, 12.0);

  auto plan = accepted_as<command::Plan>({"plan", "proj", "a.plan", "--check"});
  EXPECT_EQ(plan.project, "proj");
  EXPECT_EQ(plan.file, "a.plan");
  EXPECT_TRUE(plan.check);
  EXPECT_EQ(plan.out, std::nullopt);
  EXPECT_EQ(accepted_as<command::Plan>({"plan", "p", "f", "--out", "o"}).out, std::filesystem::path("o"));
}

TEST(SorvaniRecord, PathsKeepBytesThatAreNotUnicode) {
  EXPECT_EQ(accepted_as<command::Observe>({"observe", "take\xff.wav"}).render.string(), "take\xff.wav");
}

TEST(SorvaniRecord, EachSubcommandReadsIntoItsOwnVariant) {
  struct Case {
    std::vector<std::string> args;
    std::size_t index;
  } cases[] = {
      {{"studio"}, 0},         {{"serve"}, 1},        {{"check", "f"}, 2},
      {{"observe", "f"}, 3},   {{"arrange", "p"}, 4}, {{"tags", "p"}, 5},
      {{"touchpad"}, 6},       {{"analyse"}, 7},      {{"hits", "f"}, 8},
      {{"plan", "p", "f"}, 9},
  };
  cli::Command tree = studio_cli_command();
  ASSERT_EQ(tree.subcommands.size(), std::variant_size_v<CliCommand>);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Cli cli = accepted(c.args);
    ASSERT_TRUE(cli.cmd.has_value());
    EXPECT_EQ(cli.cmd->index(), c.index);
    EXPECT_EQ(command_name(*cli.cmd), c.args[0]);
    EXPECT_EQ(tree.subcommands[c.index].name, c.args[0]);
  }
}

}  // namespace
}  // namespace sorvani::app
