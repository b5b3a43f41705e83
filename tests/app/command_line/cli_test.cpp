/*
 * Reads command lines inside the test process, without starting the program, and checks the
 * records that come out. Arguments go through read, which supplies a program path, and accepted,
 * which yields the Cli; accepted_as then takes one subcommand's record out of it. The last tests
 * hold subcommand names, variant positions and the parser's tree to one another, and hand names
 * straight to read_command.
 */
#include <gtest/gtest.h>

#include "app/startup/cli.h"
#include "support/cli_reads.h"

namespace sorvani::app {
namespace {

// Callers list just what follows the program path. The path has to be put in front because
// read_cli takes the first remaining argument for the program's name.
std::variant<Cli, cli::Exit> read(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/sorvani/sorvani");
  return read_cli(args);
}

Cli accepted(const std::vector<std::string>& args) {
  return sorvani::testing::accepted_cli(read(args));
}

// T must be one of the alternatives of CliCommand and default constructible. On a mismatch the
// failure is recorded and an empty T returned, so the caller's next checks run on defaults instead
// of std::get throwing.
template <class T>
T accepted_as(const std::vector<std::string>& args) {
  Cli cli = accepted(args);
  if (!cli.cmd || !std::holds_alternative<T>(*cli.cmd)) {
    ADD_FAILURE() << "another subcommand";
    return T{};
  }
  return std::get<T>(*cli.cmd);
}

// Help, version and refusal texts: the files under cases/, one command line
// per case with one argument per line.
SORVANI_TEXT_CASES(SorvaniCommandLine, "tests/app/command_line/cases", [](const sorvani::testing::TextCase& c) {
  return sorvani::testing::exit_outputs(read(c.lines("args")));
});

TEST(SorvaniRecord, NoSubcommandLeavesTheCommandAbsent) {
  // Three ways to name no subcommand: no arguments, just a -psn_ argument, which is dropped, and a
  // lone "--" with nothing after it.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-psn_0_4242"}, {"--"}}) {
    Cli cli = accepted(args);
    EXPECT_FALSE(cli.cmd.has_value());
  }
  // The program path is filtered like any other argument: the next one then
  // stands in for it.
  std::vector<std::string> args = {"-psn_0_1", "studio", "stuido"};
  // Calls read_cli directly, since read would put a path in front. Once "-psn_0_1" is dropped,
  // "studio" is the program name shown in the usage line and "stuido" is the unknown subcommand
  // that leads to an Exit.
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
  // 65535 is the highest port a 16-bit number holds, as the 0 above is the lowest.
  EXPECT_EQ(accepted_as<command::Studio>({"studio", "--port=65535"}).port, 65535);
  // The -psn_ argument is dropped after the subcommand too, not just at the front.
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
  // Each --clap-dir adds one entry, in the order typed, whether its value follows a space or an
  // equals sign.
  EXPECT_EQ(serve.clap_dir, (std::vector<std::filesystem::path>{"A", "B"}));
  EXPECT_EQ(serve.token, "");  // an empty text is a text
  EXPECT_EQ(serve.addr, "[::1]:9000");
  EXPECT_EQ(serve.watch, std::filesystem::path("renders"));
}

TEST(SorvaniRecord, ConsoleSubcommands) {
  auto check = accepted_as<command::Check>({"check", "a.drn"});
  EXPECT_EQ(check.file, "a.drn");
  EXPECT_EQ(check.backend_resolution, 0.001);
  // An option may stand before the file, and "1e-3" reads to the same double as 0.001, so exact
  // comparison holds.
  EXPECT_EQ(accepted_as<command::Check>({"check", "--backend-resolution", "1e-3", "a.drn"}).backend_resolution,
            0.001);

  EXPECT_EQ(accepted_as<command::Observe>({"observe", "r.wav"}).render, "r.wav");
  // After "--" a leading dash no longer marks an option, so "-r.wav" is taken as the file.
  EXPECT_EQ(accepted_as<command::Observe>({"observe", "--", "-r.wav"}).render, "-r.wav");

  auto arrange = accepted_as<command::Arrange>({"arrange", "proj", "--dry-run"});
  EXPECT_EQ(arrange.project, "proj");
  EXPECT_TRUE(arrange.dry_run);

  auto tags = accepted_as<command::Tags>({"tags", "proj", "--resolve", "warm pad"});
  EXPECT_EQ(tags.resolve, "warm pad");
  EXPECT_EQ(accepted_as<command::Tags>({"tags", "proj"}).resolve, std::nullopt);

  EXPECT_EQ(accepted_as<command::Touchpad>({"touchpad"}).watch, std::nullopt);
  EXPECT_EQ(accepted_as<command::Touchpad>({"touchpad", "--watch", "10"}).watch, 10u);
  // A leading plus sign is accepted: "+3" reads as 3.
  EXPECT_EQ(accepted_as<command::Touchpad>({"touchpad", "--watch", "+3"}).watch, 3u);

  auto analyse = accepted_as<command::Analyse>({"analyse"});
  EXPECT_TRUE(analyse.files.empty());
  EXPECT_FALSE(analyse.json);
  analyse = accepted_as<command::Analyse>({"analyse", "b.wav", "--json", "a.wav"});
  // Files on both sides of a flag are gathered in the order typed, not sorted.
  EXPECT_EQ(analyse.files, (std::vector<std::filesystem::path>{"b.wav", "a.wav"}));
  EXPECT_TRUE(analyse.json);

  auto hits = accepted_as<command::Hits>({"hits", "k.wav"});
  EXPECT_EQ(hits.from, 0.0);
  EXPECT_EQ(hits.to, std::nullopt);
  // The equals sign ties the negative number to --from, so its dash does not stand at the start of
  // an argument.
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
  // The byte 0xff never occurs in valid UTF-8, so a path that passed through a text conversion
  // would come back changed.
  EXPECT_EQ(accepted_as<command::Observe>({"observe", "take\xff.wav"}).render.string(), "take\xff.wav");
}

TEST(SorvaniRecord, EachSubcommandReadsIntoItsOwnVariant) {
  struct Case {
    std::vector<std::string> args;
    // The position in CliCommand. Reordering or inserting an alternative there means changing
    // these numbers and the order of the parser's subcommands with them.
    std::size_t index;
  } cases[] = {
      {{"studio"}, 0},         {{"serve"}, 1},        {{"check", "f"}, 2},
      {{"observe", "f"}, 3},   {{"arrange", "p"}, 4}, {{"tags", "p"}, 5},
      {{"touchpad"}, 6},       {{"analyse"}, 7},      {{"hits", "f"}, 8},
      {{"plan", "p", "f"}, 9},
  };
  cli::Command tree = studio_cli_command();
  // An ASSERT, because the loop below indexes tree.subcommands by variant position and a shorter
  // list would be read past its end.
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

// A name the table does not hold reads into no record at all, never into
// one of the subcommands it does hold.
TEST(SorvaniRecord, UnknownSubcommandReadsIntoNothing) {
  cli::Command tree = studio_cli_command();
  // A real "plan" line supplies the matches, so in the loop below the name alone decides whether a
  // record is read.
  const std::vector<std::string> args = {"sorvani", "plan", "p", "f", "--out", "o"};
  cli::Outcome outcome = cli::parse(tree, args);
  ASSERT_TRUE(std::holds_alternative<cli::Matches>(outcome));
  const cli::Matches& matches = std::get<cli::Matches>(outcome);
  // "plans" and "Plan" show that the whole name must match, case included.
  for (std::string_view name : {"", "help", "plans", "Plan", "stuido", "run"}) {
    SCOPED_TRACE(name);
    cli::FieldReader reader(*matches.sub);
    std::optional<CliCommand> command = read_command(name, reader);
    // The message is evaluated just when the expectation fails, which is when command holds a
    // value, so the dereference is sound.
    EXPECT_FALSE(command.has_value()) << "read as " << command_name(*command);
  }
  // The same matches under the name they belong to do give a record, so the refusals above come
  // from the name.
  cli::FieldReader reader(*matches.sub);
  std::optional<CliCommand> known = read_command("plan", reader);
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(command_name(*known), "plan");
}

}  // namespace
}  // namespace sorvani::app
