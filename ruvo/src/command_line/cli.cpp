/*
 * Declares the command tree, hands the arguments to the parser and turns the matches into one
 * typed CliCommand. Declaration and reading meet through field names: a name given to option, flag
 * or positional is looked up again through the FieldReader, so both sides must change together.
 * read_cli drives the whole path and returns either the command or the exit to perform; parse_cli
 * wraps it for a real process.
 */
#include "command_line/cli.h"

namespace ruvo::command_line {
namespace {

namespace cli = sorvani::cli;
using cli::Arg;
using cli::ValueKind;
using cli::flag;
using cli::option;
using cli::positional;
using cli::repeatable;
using cli::required;
using cli::subcommand;
using cli::with_default;

// PATH of run, scan, report, concepts and read.
Arg path_arg() { return with_default(positional("path", ValueKind::OsText), "."); }

Arg dir_arg() { return with_default(option("dir", ValueKind::OsText), "."); }

// Options shared by run and scan. Defaults are written as text for the parser and repeat the
// initial values of ScanArgs, such as "3000" and 3000, so a change belongs in both places.
void add_scan_args(std::vector<Arg>& args) {
  args.push_back(with_default(
      cli::with_values(option("unit", ValueKind::Choice, "what an entity is"),
                       {unit_possible_value(Unit::File), unit_possible_value(Unit::Dir),
                        unit_possible_value(Unit::Section)}),
      "file"));
  args.push_back(with_default(
      option("section_level", ValueKind::U64,
             "with --unit section: the deepest heading level that starts a section"),
      "2"));
  args.push_back(repeatable(option("exclude", ValueKind::Text,
                                   "glob to leave out (repeatable), e.g. --exclude 'tests/**'")));
  args.push_back(repeatable(option("ext", ValueKind::Text,
                                   "read only these extensions (repeatable), e.g. --ext rs --ext md")));
  args.push_back(with_default(
      option("max_bytes", ValueKind::U64, "skip files larger than this many bytes"), "400000"));
  args.push_back(with_default(
      option("max_entities", ValueKind::U64,
             "refuse to run on more entities than this (use --unit dir or --exclude)"),
      "3000"));
  args.push_back(with_default(
      option("max_body_words", ValueKind::U64, "read at most this many words of each body"),
      "20000"));
  args.push_back(repeatable(option(
      "rev", ValueKind::Text,
      "read the tree of this git ref instead of the working tree (repeatable; no checkout)")));
  args.push_back(flag("all_branches", "read every local and remote branch of the repository"));
  // The name has an underscore where the help text shows --skip-rev; read_scan_args looks it up by
  // the underscore form.
  args.push_back(repeatable(option("skip_rev", ValueKind::Text,
                                   "leave out this ref (repeatable), e.g. --skip-rev gh-pages")));
  // There is no default, so that ScanArgs::base can stay empty when no ref is given.
  args.push_back(option(
      "base", ValueKind::Text,
      "read this ref whole, and from every other ref only what it changed since branching off"));
}

// Lists the path, the scan options and then the settings that only run has. read_run_args finds
// fields by name, so this order does not affect it.
void add_run_args(std::vector<Arg>& args) {
  args.push_back(path_arg());
  add_scan_args(args);
  // The values stand in the order of GeneratorKind, because read_run_args casts the chosen number
  // to that enum.
  args.push_back(with_default(
      cli::with_values(option("generator", ValueKind::Choice, "who proposes distinctions"),
                       {generator_possible_value(GeneratorKind::Ollama),
                        generator_possible_value(GeneratorKind::Lexical)}),
      "ollama"));
  args.push_back(with_default(option("model", ValueKind::Text, "Ollama model"), "llama3.2"));
  args.push_back(option("ollama_url", ValueKind::Text,
                        "Ollama server (default $OLLAMA_HOST or 127.0.0.1:11434)"));
  args.push_back(with_default(option("temperature", ValueKind::F64), "0.4"));
  args.push_back(with_default(
      option("theta", ValueKind::Finite, "global target for the value V (fraction of pairs certified)"),
      "0.99"));
  args.push_back(with_default(
      option("budget", ValueKind::U64, "maximum number of generation steps"), "40"));
  args.push_back(with_default(
      option("closure", ValueKind::U64,
             "a cell is closed after this many consecutive ineffective generations"),
      "2"));
  args.push_back(with_default(option("seed", ValueKind::U64), "1"));
  args.push_back(with_default(
      option("limit", ValueKind::U64, "most members of a cell shown to the generator at once"),
      "120"));
  // The default depends on the path, so it cannot be a fixed string here; without the option
  // RunArgs::out stays empty.
  args.push_back(option("out", ValueKind::OsText,
                        "output directory (default <PATH>/.ruvo, or <DIR>/.ruvo/<FILE> for a file)"));
  args.push_back(cli::with_short(flag("verbose", "print every act of the record"), 'v'));
}

cli::Command run() {
  std::vector<Arg> args;
  add_run_args(args);
  return subcommand("run", "Individuate a repository, module, directory or document and write its graph",
                    std::move(args));
}

// Takes the same scan options as run through add_scan_args, so a listing can use the very settings
// of a run.
cli::Command scan() {
  std::vector<Arg> args{path_arg()};
  add_scan_args(args);
  return subcommand("scan", "List the entities and channels a run would read, without calling a generator",
                    std::move(args));
}

// receiver, lesson and theta have no default and are read as optionals, while show falls back to
// 8. This theta is declared apart from the one of run, which defaults to 0.99.
cli::Command read() {
  return subcommand(
      "read",
      "The graph as a reading order: lessons coarse to fine, with what a reader has understood",
      {
          path_arg(),
          option("receiver", ValueKind::Text,
                 "whose understanding to show (the tutor's --receiver); default: every reader"),
          option("lesson", ValueKind::U64, "show this lesson in full"),
          flag("all", "show every lesson in full"),
          option("theta", ValueKind::F64,
                 "your own sufficiency target: fewer lessons are required the lower it is"),
          with_default(option("show", ValueKind::U64, "members listed per group (0: all)"), "8"),
          flag("json", "print the reading order as JSON (the tutor's input) instead"),
      });
}

// Copies the options of add_scan_args into a record. Those with a default are read as plain
// values; base, which has none, is read as an optional. A command that calls this must declare the
// full set.
ScanArgs read_scan_args(cli::FieldReader& in) {
  ScanArgs scan;
  // The choice arrives as a number and is cast directly, so the values listed in add_scan_args
  // must follow the numbering of Unit.
  scan.unit = static_cast<Unit>(in.choice("unit"));
  scan.section_level = in.integer("section_level");
  scan.exclude = in.texts("exclude");
  scan.ext = in.texts("ext");
  scan.max_bytes = in.integer("max_bytes");
  scan.max_entities = in.integer("max_entities");
  scan.max_body_words = in.integer("max_body_words");
  scan.rev = in.texts("rev");
  scan.all_branches = in.flag("all_branches");
  scan.skip_rev = in.texts("skip_rev");
  scan.base = in.optional_text("base");
  return scan;
}

// Gathers the options of run, the shared ones through read_scan_args. model has no initial value
// in RunArgs, so "llama3.2" comes only from the declared default.
RunArgs read_run_args(cli::FieldReader& in) {
  RunArgs run;
  run.path = in.path("path");
  run.scan = read_scan_args(in);
  run.generator = static_cast<GeneratorKind>(in.choice("generator"));
  run.model = in.text("model");
  run.ollama_url = in.optional_text("ollama_url");
  run.temperature = in.real("temperature");
  run.theta = in.real("theta");
  run.budget = in.integer("budget");
  run.closure = in.integer("closure");
  run.seed = in.integer("seed");
  run.limit = in.integer("limit");
  run.out = in.optional_path("out");
  run.verbose = in.flag("verbose");
  return run;
}

// Picks the alternative by comparing the subcommand's name, and asks only for the fields that
// subcommand declares. The last case has no test: a name that is none of the six above is taken as
// read, so a new subcommand needs its own branch before it.
CliCommand read_command(const std::string& name, cli::FieldReader& in) {
  if (name == "run") return command::Run{read_run_args(in)};
  if (name == "scan") {
    std::filesystem::path path = in.path("path");
    return command::Scan{std::move(path), read_scan_args(in)};
  }
  if (name == "report") return command::Report{in.path("path")};
  if (name == "entity") {
    std::string key = in.text("key");
    return command::Entity{std::move(key), in.path("dir")};
  }
  if (name == "pair") {
    std::string a = in.text("a");
    std::string b = in.text("b");
    return command::Pair{std::move(a), std::move(b), in.path("dir")};
  }
  if (name == "concepts") return command::Concepts{in.path("path")};
  command::Read read;
  read.path = in.path("path");
  read.receiver = in.optional_text("receiver");
  read.lesson = in.optional_integer("lesson");
  read.all = in.flag("all");
  read.theta = in.optional_real("theta");
  read.show = in.integer("show");
  read.json = in.flag("json");
  return read;
}

}  // namespace

// Indexes a table by the position of the held alternative: command::Report is at index 2 and gives
// "report". The table must keep the order and length of CliCommand.
std::string_view command_name(const CliCommand& command) {
  static constexpr std::string_view kNames[] = {"run",  "scan",     "report", "entity",
                                                "pair", "concepts", "read"};
  return kNames[command.index()];
}

cli::PossibleValue unit_possible_value(Unit unit) {
  return {std::string(corpus::unit_name(unit)), std::string(corpus::unit_help(unit))};
}

cli::PossibleValue generator_possible_value(GeneratorKind kind) {
  switch (kind) {
    case GeneratorKind::Ollama: return {"ollama", "a local language model served by Ollama"};
    case GeneratorKind::Lexical:
      return {"lexical", "a deterministic proposer from the observed vocabulary (no model; offline)"};
  }
  // Reached only by a value that is no enumerator, since both are handled above.
  return {};
}

// Assembles the tree that read_cli parses against. The subcommand names must equal those compared
// in read_command and listed in command_name, because the matched subcommand is passed on as a
// plain string.
cli::Command build_cli_command() {
  cli::Command top;
  top.name = "ruvo";
  top.version = "0.1.0";
  top.about = "Individuate the files of a repository into a witnessed knowledge graph";
  top.subcommand_required = true;
  top.help_when_empty = true;
  top.subcommands = {
      run(),
      scan(),
      subcommand("report",
                 "Summarise a finished run (PATH is a repository, an .ruvo directory or a report.json)",
                 {path_arg()}),
      subcommand("entity", "What one entity carries, witnessed by which cue in which channel",
                 {required(positional("key", ValueKind::Text)), dir_arg()}),
      subcommand("pair", "Whether two entities have been told apart, and by what",
                 {required(positional("a", ValueKind::Text)), required(positional("b", ValueKind::Text)),
                  dir_arg()}),
      subcommand("concepts", "The concepts induced by the value distinctions and their subsumption order",
                 {path_arg()}),
      read(),
  };
  return top;
}

std::variant<Cli, cli::Exit> read_cli(std::span<const std::string> args) {
  cli::Command tree = build_cli_command();
  cli::Outcome outcome = cli::parse(tree, args);
  if (auto* exit = std::get_if<cli::Exit>(&outcome)) return std::move(*exit);
  const cli::Matches& matches = std::get<cli::Matches>(outcome);
  if (!matches.sub) {
    // The tree requires a subcommand, so the parser never gets here.
    cli::Exit exit;
    exit.code = 2;
    exit.stream = cli::Stream::Err;
    exit.text = "error: a subcommand is required but one was not provided\n";
    return exit;
  }
  cli::FieldReader reader(*matches.sub);
  CliCommand command = read_command(matches.subcommand, reader);
  // Asked only after the whole command is read, when every field has been looked up. A command
  // with a gap is dropped and the exit returned in its place.
  if (reader.missing()) return cli::missing_field_exit(build_cli_command(), args, *reader.missing());
  return Cli{std::move(command)};
}

Cli parse_cli(int argc, char** argv) { return cli::parse_or_exit<Cli>(argc, argv, read_cli); }

}  // namespace ruvo::command_line
