/*
 * Declares the command line of the sorvani program and turns arguments into a typed record. One
 * builder per subcommand describes its arguments, and the kSubcommands table pairs that builder
 * with a name and a reader that fetches the same ids from the parsed matches. read_cli drops
 * launcher arguments, parses against the tree from studio_cli_command, then lets read_command find
 * the row and build the CliCommand. The ids in a builder and its reader are tied by nothing but
 * their spelling, so the two change together. Row order matters too, because command_name indexes
 * the table.
 */
#include "app/command_line/cli.h"

#include <iterator>
#include <utility>

namespace sorvani::app {
namespace {

using cli::Arg;
using cli::ValueKind;
using cli::flag;
using cli::option;
using cli::positional;
using cli::repeatable;
using cli::required;
using cli::subcommand;
using cli::with_default;

// The port is declared U16 because the table's reader narrows it to 16 bits with a cast, and a
// wider kind would let 65536 through as 0. The home option carries no default value, only a help
// text naming the fallbacks, so its reader asks for it as an optional.
cli::Command studio(std::string name) {
  return subcommand(std::move(name),
      "Run Sorvani Studio: the kernel, the DAW and the IDE, opened in the browser with pairing "
      "already done. The default",
      {
          option("home", ValueKind::Path,
                 "Where projects and the runtime record live. Defaults to $SORVANI_HOME, then "
                 "Documents/Sorvani Studio"),
          with_default(option("port", ValueKind::U16,
                              "Preferred loopback port; another is taken if it is busy"),
                       "7749"),
          flag("no_browser", "Do not open a browser"),
      });
}

// Options with a default are read with the plain getters, those without one (watch, token) with
// the optional ones, and the repeatable clap_dir as a list. Giving an option a default or taking
// it away therefore means changing its getter in the table row as well. The two default addresses
// need different ports, here 7749 and 7750, since fl_addr is a second listener beside addr.
cli::Command serve(std::string name) {
  return subcommand(std::move(name), "Run the local daemon and print a pairing token",
      {
          with_default(option("addr", ValueKind::Text,
                              "Address to bind. Loopback by default, and you should leave it there"),
                       "127.0.0.1:7749"),
          option("watch", ValueKind::Path,
                 "Folder to watch for renders. Point this at your FL export folder"),
          with_default(option("workspace", ValueKind::Path, "Where .drn and .klx files live"),
                       "workspace"),
          with_default(option("ollama", ValueKind::Text, "Ollama endpoint"),
                       "http://127.0.0.1:11434"),
          with_default(option("model", ValueKind::Text, "Model to use as the constructor rung"),
                       "llama3.2"),
          option("token", ValueKind::Text,
                 "Use this token instead of generating one. For scripts"),
          with_default(
              option("fl_addr", ValueKind::Text,
                     "Loopback address the FL MIDI Controller Script dials into. A second port, "
                     "distinct from `--addr`, because FL's scripting sandbox speaks raw sockets, "
                     "not HTTP"),
              "127.0.0.1:7750"),
          repeatable(option("clap_dir", ValueKind::Path,
                            "Extra directories to scan for `.clap` plugin bundles, beyond the "
                            "platform's standard install locations")),
      });
}

// The default is written as text, and the row's reader asks for it as a real number, so it has to
// stay a valid F64 literal.
cli::Command check(std::string name) {
  return subcommand(std::move(name), "Check a program without running it",
                    {
                        required(positional("file", ValueKind::Path)),
                        with_default(option("backend_resolution", ValueKind::F64,
                                            "The resolution your analysis path delivers"),
                                     "0.001"),
                    });
}

cli::Command observe(std::string name) {
  return subcommand(std::move(name), "Measure one render and print what was recovered",
                    {required(positional("render", ValueKind::Path))});
}

cli::Command arrange(std::string name) {
  return subcommand(std::move(name),
      "Arrange a project as its record: clips where the stems sound, the song's sections, and "
      "repeats of stem bars past the stems' end",
      {
          required(positional("project", ValueKind::Path, "The project folder (holding session.json)")),
          flag("dry_run", "Print the arrangement without writing it"),
      });
}

cli::Command tags(std::string name) {
  return subcommand(std::move(name),
      "Build a project's tag graph (ruvo over its parts) and print it; with --resolve, show what "
      "some words resolve to (nothing is recorded)",
      {
          required(positional("project", ValueKind::Path)),
          option("resolve", ValueKind::Text),
      });
}

// Without a default, a missing watch stays distinguishable from a given 0.
cli::Command touchpad(std::string name) {
  return subcommand(std::move(name),
      "Show the precision touchpads the pad can read; with --watch, print the fingers on it for "
      "that many seconds",
      {option("watch", ValueKind::U64)});
}

cli::Command analyse(std::string name) {
  return subcommand(std::move(name),
                    "Analyse whole tracks as a set reads them: tempo and beat grid, key, markers",
                    {
                        repeatable(positional("files", ValueKind::Path)),
                        flag("json", "Print the analysis as JSON"),
                    });
}

// The start has a default of 0, but the end has none: its natural value is the length of the file,
// which run_hits_command learns only after decoding.
cli::Command hits(std::string name) {
  return subcommand(std::move(name), "Suggest the hits (kick, snare, hat) in an audio file",
                    {
                        required(positional("file", ValueKind::Path)),
                        with_default(option("from", ValueKind::F64), "0"),
                        option("to", ValueKind::F64),
                    });
}

// The two positionals are told apart by position alone, the project first and the plan file
// second. Leaving out --out is a choice of its own, which run_plan_command answers with a folder
// inside the project.
cli::Command plan(std::string name) {
  return subcommand(std::move(name),
      "Check a plan against a project and render its passes (to --out, or the project's "
      "bounces/plans/)",
      {
          required(positional("project", ValueKind::Path)),
          required(positional("file", ValueKind::Path)),
          option("out", ValueKind::Path),
          flag("check", "Only check it"),
      });
}

// The one table of subcommands, in the order of the help listing and of
// CliCommand's alternatives: each name with the builder of its arguments and
// the reader of its record. The tree, the names and the readers all come
// from here, so a subcommand cannot be listed without being read, nor read
// as another.
struct Row {
  std::string_view name;
  // Receives the row's own name, so the name shown in the tree is the one read_command compares.
  cli::Command (*describe)(std::string name);
  // Builds the record from matches that were parsed against the tree of `describe`; an id spelt
  // differently in the two is not caught by the compiler.
  CliCommand (*read)(cli::FieldReader& in);
};

// The records are filled by position, so the getters in each row follow the field order of the
// record. Neighbouring fields of one type, such as ollama and model in Serve or project and file
// in Plan, would swap without a compile error. Each lambda captures nothing, which is what lets it
// convert to the plain function pointer in Row.
constexpr Row kSubcommands[] = {
    {"studio", studio,
     [](cli::FieldReader& in) -> CliCommand {
       // The cast loses nothing as long as the port is declared with a 16-bit kind in studio().
       return command::Studio{in.optional_path("home"), static_cast<std::uint16_t>(in.integer("port")),
                              in.flag("no_browser")};
     }},
    {"serve", serve,
     [](cli::FieldReader& in) -> CliCommand {
       return command::Serve{in.text("addr"),    in.optional_path("watch"), in.path("workspace"),
                             in.text("ollama"),  in.text("model"),          in.optional_text("token"),
                             in.text("fl_addr"), in.paths("clap_dir")};
     }},
    {"check", check,
     [](cli::FieldReader& in) -> CliCommand {
       return command::Check{in.path("file"), in.real("backend_resolution")};
     }},
    {"observe", observe, [](cli::FieldReader& in) -> CliCommand { return command::Observe{in.path("render")}; }},
    {"arrange", arrange,
     [](cli::FieldReader& in) -> CliCommand { return command::Arrange{in.path("project"), in.flag("dry_run")}; }},
    {"tags", tags,
     [](cli::FieldReader& in) -> CliCommand {
       return command::Tags{in.path("project"), in.optional_text("resolve")};
     }},
    {"touchpad", touchpad,
     [](cli::FieldReader& in) -> CliCommand { return command::Touchpad{in.optional_integer("watch")}; }},
    {"analyse", analyse,
     [](cli::FieldReader& in) -> CliCommand { return command::Analyse{in.paths("files"), in.flag("json")}; }},
    {"hits", hits,
     [](cli::FieldReader& in) -> CliCommand {
       return command::Hits{in.path("file"), in.real("from"), in.optional_real("to")};
     }},
    {"plan", plan,
     [](cli::FieldReader& in) -> CliCommand {
       return command::Plan{in.path("project"), in.path("file"), in.optional_path("out"), in.flag("check")};
     }},
};
// Compares the counts only: a new alternative without a row, or a row without an alternative,
// stops the build. Two rows in the wrong order would still compile, so the order has to be kept by
// hand.
static_assert(std::size(kSubcommands) == std::variant_size_v<CliCommand>);

}  // namespace

// The variant's index is the row number: a Check record is the third alternative, index 2, and
// gives "check". A variant left valueless by an exception has no row and must not be passed. The
// view points at a string literal, so it outlives the command.
std::string_view command_name(const CliCommand& command) { return kSubcommands[command.index()].name; }

// Names are compared exactly, case included, and an unknown one gives nullopt. A record that comes
// back may still lack fields, so the caller has to ask the reader for missing ones before using
// it.
std::optional<CliCommand> read_command(std::string_view name, cli::FieldReader& in) {
  for (const Row& row : kSubcommands)
    if (row.name == name) return row.read(in);
  return std::nullopt;
}

// Builds a fresh tree on each call, with the subcommands in table order.
cli::Command studio_cli_command() {
  cli::Command top;
  top.name = "sorvani";
  top.version = "0.2.0";
  top.about = "The sorvani micro-kernel daemon";
  for (const Row& row : kSubcommands) top.subcommands.push_back(row.describe(std::string(row.name)));
  return top;
}

// Answers either the record or an Exit for the caller to act on; nothing here ends the process,
// which leaves that to parse_cli. The error builders get the tree and the filtered arguments, the
// same pair the parser saw.
std::variant<Cli, cli::Exit> read_cli(std::span<const std::string> args) {
  std::vector<std::string> kept;
  // macOS may start an application with a process serial number such as "-psn_0_12345", which the
  // parser has no option for. Searching backwards from position 0 can match at the very start
  // only, so an argument with "-psn_" further in is kept.
  for (const std::string& arg : args)
    if (arg.rfind("-psn_", 0) != 0) kept.push_back(arg);
  cli::Command tree = studio_cli_command();
  cli::Outcome outcome = cli::parse(tree, kept);
  if (auto* exit = std::get_if<cli::Exit>(&outcome)) return std::move(*exit);
  const cli::Matches& matches = std::get<cli::Matches>(outcome);
  Cli result;
  // Without a subcommand the result keeps its default-constructed cmd, and no reader is made.
  if (matches.sub) {
    cli::FieldReader reader(*matches.sub);
    std::optional<CliCommand> command = read_command(matches.subcommand, reader);
    if (!command) return cli::unknown_subcommand_exit(tree, kept, matches.subcommand);
    // Asked after read_command, because the reader learns of a missing field while the record is
    // being built. The incomplete record is dropped here and never reaches the result.
    if (reader.missing()) return cli::missing_field_exit(tree, kept, *reader.missing());
    result.cmd = std::move(*command);
  }
  return result;
}

Cli parse_cli(int argc, char** argv) { return cli::parse_or_exit<Cli>(argc, argv, read_cli); }

}  // namespace sorvani::app
