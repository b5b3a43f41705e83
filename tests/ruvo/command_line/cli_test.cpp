/*
 * Checks how command lines are turned into typed arguments, without starting the program. Each
 * list of arguments goes through read, which yields either a parsed Cli or an Exit with its text.
 * The record tests unwrap the expected subcommand with accepted_as and compare its fields, while
 * texts for help, version and refusals are compared with case files. Values are checked as the
 * parser leaves them, so a number accepted here may still make no sense to the command that
 * receives it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "command_line/cli.h"
#include "support/cli_reads.h"

namespace ruvo::command_line {
namespace {

namespace cli = sorvani::cli;

std::variant<Cli, cli::Exit> read(std::vector<std::string> args) {
  // The program path goes first, as in argv, so the tests list only what a user types after it.
  args.insert(args.begin(), "/usr/local/bin/ruvo");
  return read_cli(args);
}

// Returns the arguments of subcommand T. A refusal or another subcommand is recorded as a failure
// and a default T returned, so the caller's remaining checks still run. The fatal ASSERT macros
// would not work here, as they need a function returning void.
template <class T>
T accepted_as(const std::vector<std::string>& args) {
  auto result = read(args);
  if (auto* exit = std::get_if<cli::Exit>(&result)) {
    ADD_FAILURE() << "refused: " << exit->text;
    return T{};
  }
  // Refers into the local result, which is why the command can be moved out at the end.
  CliCommand& command = std::get<Cli>(result).cmd;
  if (!std::holds_alternative<T>(command)) {
    ADD_FAILURE() << "another subcommand";
    return T{};
  }
  return std::get<T>(std::move(command));
}

// Help, version and refusal texts: the files under cases/, one command line
// per case with one argument per line.
SORVANI_TEXT_CASES(RuvoCommandLine, "tests/ruvo/command_line/cases", [](const sorvani::testing::TextCase& c) {
  return sorvani::testing::exit_outputs(read(c.lines("args")));
});

TEST(RuvoRecord, RunDefaults) {
  // Nothing but the subcommand is given, so each value below is a default. The optional fields
  // stay empty, which keeps an option that was left out apart from one given a value.
  RunArgs run = accepted_as<command::Run>({"run"}).args;
  EXPECT_EQ(run.path, ".");
  EXPECT_EQ(run.scan.unit, Unit::File);
  EXPECT_EQ(run.scan.section_level, 2u);
  EXPECT_EQ(run.scan.max_bytes, 400000u);
  EXPECT_EQ(run.scan.max_entities, 3000u);
  EXPECT_EQ(run.scan.max_body_words, 20000u);
  EXPECT_TRUE(run.scan.exclude.empty());
  EXPECT_TRUE(run.scan.ext.empty());
  EXPECT_TRUE(run.scan.rev.empty());
  EXPECT_TRUE(run.scan.skip_rev.empty());
  EXPECT_FALSE(run.scan.all_branches);
  EXPECT_EQ(run.scan.base, std::nullopt);
  EXPECT_EQ(run.generator, GeneratorKind::Ollama);
  EXPECT_EQ(run.model, "llama3.2");
  EXPECT_EQ(run.ollama_url, std::nullopt);
  EXPECT_EQ(run.temperature, 0.4);
  EXPECT_EQ(run.theta, 0.99);
  EXPECT_EQ(run.budget, 40u);
  EXPECT_EQ(run.closure, 2u);
  EXPECT_EQ(run.seed, 1u);
  EXPECT_EQ(run.limit, 120u);
  EXPECT_EQ(run.out, std::nullopt);
  EXPECT_FALSE(run.verbose);
}

TEST(RuvoRecord, TheStudiosCommandLine) {
  RunArgs run = accepted_as<command::Run>({"run", "/srv/corpus", "--generator", "lexical", "--ext", "md",
                                           "--budget", "400", "--max-entities", "5000", "--out", "/tmp/o"})
                    .args;
  EXPECT_EQ(run.path, "/srv/corpus");
  EXPECT_EQ(run.generator, GeneratorKind::Lexical);
  EXPECT_EQ(run.scan.ext, std::vector<std::string>{"md"});
  EXPECT_EQ(run.budget, 400u);
  EXPECT_EQ(run.scan.max_entities, 5000u);
  EXPECT_EQ(run.out, std::filesystem::path("/tmp/o"));
  // An option that was not given keeps its default beside those that were.
  EXPECT_EQ(run.theta, 0.99);
}

TEST(RuvoRecord, ValuesAsGiven) {
  // Repeated options gather in the order given, and a value may follow as the next argument or
  // after an equals sign: --ext rs with --ext=md gives rs, then md.
  RunArgs run = accepted_as<command::Run>({"run", "--ext", "rs", "--ext=md", "--exclude", "a", "--exclude", "b",
                                           "--rev", "main", "--skip-rev", "gh-pages", "--all-branches",
                                           "--base", "main", "--unit=section", "-v"})
                    .args;
  EXPECT_EQ(run.scan.ext, (std::vector<std::string>{"rs", "md"}));
  EXPECT_EQ(run.scan.exclude, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(run.scan.rev, std::vector<std::string>{"main"});
  EXPECT_EQ(run.scan.skip_rev, std::vector<std::string>{"gh-pages"});
  EXPECT_TRUE(run.scan.all_branches);
  EXPECT_EQ(run.scan.base, "main");
  EXPECT_EQ(run.scan.unit, Unit::Section);
  EXPECT_TRUE(run.verbose);

  // A comma does not split a value, so rs,md remains one extension.
  EXPECT_EQ(accepted_as<command::Run>({"run", "--ext", "rs,md"}).args.scan.ext, std::vector<std::string>{"rs,md"});
  EXPECT_EQ(accepted_as<command::Run>({"run", "--budget", "+5"}).args.budget, 5u);
  EXPECT_EQ(accepted_as<command::Run>({"run", "--theta", "1e-2"}).args.theta, 0.01);
  // Parsing sets no range: a negative theta gets through, and so does a temperature that is not a
  // number. The latter needs isnan, since NaN is unequal even to itself.
  EXPECT_EQ(accepted_as<command::Run>({"run", "--theta=-1"}).args.theta, -1.0);
  EXPECT_TRUE(std::isnan(accepted_as<command::Run>({"run", "--temperature", "nan"}).args.temperature));
  // The largest 64-bit unsigned value, 2^64 - 1, must come through without overflow or rounding.
  EXPECT_EQ(accepted_as<command::Run>({"run", "--max-bytes", "18446744073709551615"}).args.scan.max_bytes,
            18446744073709551615u);
  EXPECT_EQ(accepted_as<command::Run>({"run", "--ollama-url", "http://h:1"}).args.ollama_url, "http://h:1");
  // After a bare -- the arguments are positional, so a path may start with a dash.
  EXPECT_EQ(accepted_as<command::Run>({"run", "--", "-odd"}).args.path, "-odd");
}

TEST(RuvoRecord, OtherSubcommands) {
  auto scan = accepted_as<command::Scan>({"scan", "docs", "--unit", "dir"});
  EXPECT_EQ(scan.path, "docs");
  EXPECT_EQ(scan.scan.unit, Unit::Dir);
  EXPECT_EQ(accepted_as<command::Report>({"report"}).path, ".");
  EXPECT_EQ(accepted_as<command::Report>({"report", "out/report.json"}).path, "out/report.json");
  EXPECT_EQ(accepted_as<command::Concepts>({"concepts", "repo"}).path, "repo");

  auto entity = accepted_as<command::Entity>({"entity", "k"});
  EXPECT_EQ(entity.key, "k");
  EXPECT_EQ(entity.dir, ".");
  // The two positional arguments fill a and b in the order given.
  auto pair = accepted_as<command::Pair>({"pair", "x", "y", "--dir", "out"});
  EXPECT_EQ(pair.a, "x");
  EXPECT_EQ(pair.b, "y");
  EXPECT_EQ(pair.dir, "out");

  auto read = accepted_as<command::Read>({"read"});
  EXPECT_EQ(read.path, ".");
  EXPECT_EQ(read.receiver, std::nullopt);
  EXPECT_EQ(read.lesson, std::nullopt);
  EXPECT_FALSE(read.all);
  // Unlike for run, theta has no default here, so the command can tell that none was asked for.
  EXPECT_EQ(read.theta, std::nullopt);
  EXPECT_EQ(read.show, 8u);
  EXPECT_FALSE(read.json);
  // A new command line is parsed, so nothing carries over from the defaults above. A show of 0 is
  // accepted as a value and does not fall back to 8.
  read = accepted_as<command::Read>({"read", "out", "--lesson", "3", "--all", "--show", "0", "--theta", "0.5",
                                     "--receiver", "ana", "--json"});
  EXPECT_EQ(read.path, "out");
  EXPECT_EQ(read.lesson, 3u);
  EXPECT_TRUE(read.all);
  EXPECT_EQ(read.show, 0u);
  EXPECT_EQ(read.theta, 0.5);
  EXPECT_EQ(read.receiver, "ana");
  EXPECT_TRUE(read.json);
}

TEST(RuvoRecord, EnumerationTexts) {
  // Two spellings are kept apart: the possible value is the lower-case word typed on the command
  // line, the display text is capitalised.
  EXPECT_EQ(unit_possible_value(Unit::Dir).name, "dir");
  EXPECT_EQ(unit_display(Unit::Section), "Section");
  EXPECT_EQ(generator_possible_value(GeneratorKind::Lexical).help,
            "a deterministic proposer from the observed vocabulary (no model; offline)");
  EXPECT_EQ(command_name(CliCommand{command::Concepts{}}), "concepts");
}

}  // namespace
}  // namespace ruvo::command_line
