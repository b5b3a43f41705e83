/*
 * Turns the process's arguments into one command record and runs it. parse_cli passes read_cli to
 * the shared parser entry; read_cli builds the argument tree from kSubcommands, parses against it
 * and lets the matching row read its fields into a CliCommand. run_command then finds the row
 * again by the variant's index, not by name, asks whether a studio holds the project the command
 * would write, and awaits the row's coroutine. The functions share nothing but that constant
 * table, so its rows must stay in the order of the variant's alternatives.
 */
#include "app/startup/cli.h"

#include <iterator>
#include <utility>

#include "app/commands/analyse.h"
#include "app/commands/arrange.h"
#include "app/commands/check.h"
#include "app/commands/hits.h"
#include "app/commands/observe.h"
#include "app/commands/plan.h"
#include "app/commands/tags.h"
#include "app/commands/touchpad.h"
#include "app/startup/console.h"
#include "base/fs/beneath.h"
#include "app/startup/daemon.h"
#include "app/startup/held_project.h"
#include "app/startup/serve.h"
#include "app/startup/studio.h"
#include "integrations/touchpad/reader.h"
#include "studio/home/home.h"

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

// The option names are the keys the row's reader in kSubcommands asks for, so renaming
// "no_browser" here means renaming it there too. The same holds for every builder below.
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

// Options with a default are read as plain values in the table; watch and token have none and are
// read as optionals, so leaving them out stays distinct from giving a value.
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

// Only the start has a default: without "to", the record carries an empty optional and
// run_hits_command receives it as such, while "from" arrives as 0.
cli::Command hits(std::string name) {
  return subcommand(std::move(name), "Suggest the hits (kick, snare, hat) in an audio file",
                    {
                        required(positional("file", ValueKind::Path)),
                        with_default(option("from", ValueKind::F64), "0"),
                        option("to", ValueKind::F64),
                    });
}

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

// What each subcommand runs: its record's fields handed to the operation,
// which owns them from then on.
using boost::asio::awaitable;
using Workers = boost::asio::any_io_executor;

// The run functions take the record by value because a coroutine's parameters live in its frame:
// references into `c` stay valid across each suspension, where a reference parameter could outlive
// the caller's object.
awaitable<Status> run_studio_row(CliCommand c, Workers workers) {
  co_return co_await run_studio(std::get<command::Studio>(std::move(c)), workers);
}

awaitable<Status> run_serve_row(CliCommand c, Workers workers) {
  co_return co_await run_serve(std::get<command::Serve>(std::move(c)), workers);
}

awaitable<Status> run_check_row(CliCommand c, Workers) {
  // Three outcomes: an error is returned as the command's status, false ends the process below,
  // and true falls through to ok.
  const auto& check = std::get<command::Check>(c);
  Result<bool> accepted = run_check_command(check.file, check.backend_resolution);
  if (!accepted) co_return std::move(accepted).error();
  // A refused program ends the process at once with status 1, printing
  // nothing more: the findings are the whole answer.
  if (!*accepted) end_process(kExitError);
  co_return ok_status();
}

awaitable<Status> run_observe_row(CliCommand c, Workers) {
  run_observe_command(std::get<command::Observe>(c).render);
  co_return ok_status();
}

awaitable<Status> run_arrange_row(CliCommand c, Workers) {
  const auto& arrange = std::get<command::Arrange>(c);
  co_return run_arrange_command(arrange.project, arrange.dry_run);
}

awaitable<Status> run_tags_row(CliCommand c, Workers) {
  const auto& tags_command = std::get<command::Tags>(c);
  co_return run_tags_command(tags_command.project, tags_command.resolve,
                             tags::build_options_from_process());
}

awaitable<Status> run_touchpad_row(CliCommand c, Workers) {
  // The reader is passed on by reference, so it has to be a local of this frame, which lives until
  // the awaited command has finished.
  touchpad::TouchpadReader reader(touchpad::make_touchpad_provider());
  co_return co_await run_touchpad_command(std::get<command::Touchpad>(c).watch, reader);
}

awaitable<Status> run_analyse_row(CliCommand c, Workers) {
  const auto& analyse = std::get<command::Analyse>(c);
  co_return run_analyse_command(analyse.files, analyse.json);
}

awaitable<Status> run_hits_row(CliCommand c, Workers) {
  const auto& hits = std::get<command::Hits>(c);
  co_return run_hits_command(hits.file, hits.from, hits.to);
}

awaitable<Status> run_plan_row(CliCommand c, Workers) {
  const auto& plan_command = std::get<command::Plan>(c);
  co_return run_plan_command(plan_command.project, plan_command.file, plan_command.out,
                             plan_command.check);
}

// The project a run writes. A dry run and a check write nothing, so they
// may look at a project a studio has open.
std::optional<std::filesystem::path> arrange_writes(const CliCommand& c) {
  // std::get throws when the variant holds another alternative, so this function may stand only in
  // the arrange row. The other two hooks have the same limit.
  const auto& arrange = std::get<command::Arrange>(c);
  if (arrange.dry_run) return std::nullopt;
  return arrange.project;
}

// Names the project whatever the options are, so a run with "resolve" is also refused while a
// studio holds the project.
std::optional<std::filesystem::path> tags_writes(const CliCommand& c) {
  return std::get<command::Tags>(c).project;
}

// Looks only at the check flag: a run that renders to "out" still counts as writing the project.
std::optional<std::filesystem::path> plan_writes(const CliCommand& c) {
  const auto& plan_command = std::get<command::Plan>(c);
  if (plan_command.check) return std::nullopt;
  return plan_command.project;
}

// The one table of subcommands, in the order of the help listing and of
// CliCommand's alternatives: each name with the builder of its arguments,
// the reader of its record, the project it writes (when it writes one) and
// what it runs. The tree, the names, the readers and the dispatch all come
// from here, so a subcommand cannot be listed without being read and run,
// nor read as another, and every one that writes a project is refused the
// same way while a studio holds it.
struct Row {
  std::string_view name;
  // Takes the name from the row, so the tree cannot list a subcommand under a name other than the
  // one read_command searches for.
  cli::Command (*describe)(std::string name);
  // May return a record with a required field missing; the FieldReader keeps note of it, and
  // read_cli asks for that before it uses the record.
  CliCommand (*read)(cli::FieldReader& in);
  awaitable<Status> (*run)(CliCommand command, Workers workers);
  // Null means the subcommand never claims a project, as for hits. A hook that returns nullopt
  // says the same for one particular call, as arrange does on a dry run.
  std::optional<std::filesystem::path> (*writes)(const CliCommand& command) = nullptr;
};

// A row's position is its key: a record with variant index 4 runs the fifth row, arrange. The
// lambdas capture nothing, which is what lets them convert to the plain function pointers of Row.
constexpr Row kSubcommands[] = {
    {"studio", studio,
     [](cli::FieldReader& in) -> CliCommand {
       // Values go into the record by position, so this order must follow its fields. Braces
       // reject an implicit narrowing, hence the cast to 16 bits; the default text "7749" arrives
       // here as the integer 7749.
       return command::Studio{in.optional_path("home"), static_cast<std::uint16_t>(in.integer("port")),
                              in.flag("no_browser")};
     },
     run_studio_row},
    {"serve", serve,
     [](cli::FieldReader& in) -> CliCommand {
       // Several neighbours are plain text, such as the ollama and model values, so swapping two
       // of them would still compile and only show when the command runs.
       return command::Serve{in.text("addr"),    in.optional_path("watch"), in.path("workspace"),
                             in.text("ollama"),  in.text("model"),          in.optional_text("token"),
                             in.text("fl_addr"), in.paths("clap_dir")};
     },
     run_serve_row},
    {"check", check,
     [](cli::FieldReader& in) -> CliCommand {
       return command::Check{in.path("file"), in.real("backend_resolution")};
     },
     run_check_row},
    {"observe", observe, [](cli::FieldReader& in) -> CliCommand { return command::Observe{in.path("render")}; },
     run_observe_row},
    {"arrange", arrange,
     [](cli::FieldReader& in) -> CliCommand { return command::Arrange{in.path("project"), in.flag("dry_run")}; },
     run_arrange_row, arrange_writes},
    {"tags", tags,
     [](cli::FieldReader& in) -> CliCommand {
       return command::Tags{in.path("project"), in.optional_text("resolve")};
     },
     run_tags_row, tags_writes},
    {"touchpad", touchpad,
     [](cli::FieldReader& in) -> CliCommand { return command::Touchpad{in.optional_integer("watch")}; },
     run_touchpad_row},
    {"analyse", analyse,
     [](cli::FieldReader& in) -> CliCommand { return command::Analyse{in.paths("files"), in.flag("json")}; },
     run_analyse_row},
    {"hits", hits,
     [](cli::FieldReader& in) -> CliCommand {
       return command::Hits{in.path("file"), in.real("from"), in.optional_real("to")};
     },
     run_hits_row},
    {"plan", plan,
     [](cli::FieldReader& in) -> CliCommand {
       // The project comes before the file, both of them paths: exchanged, plan_writes would name
       // the plan file as the project to guard.
       return command::Plan{in.path("project"), in.path("file"), in.optional_path("out"), in.flag("check")};
     },
     run_plan_row, plan_writes},
};
// Stops the build when a row or an alternative is added without the other. It compares counts
// only; two rows in the wrong order pass it, and then std::get in the run function throws.
static_assert(std::size(kSubcommands) == std::variant_size_v<CliCommand>);

}  // namespace

std::string_view command_name(const CliCommand& command) { return kSubcommands[command.index()].name; }

// Gives nullopt only when no row has the name. A missing field is not reported here, so a caller
// has to look at in.missing() after the call.
std::optional<CliCommand> read_command(std::string_view name, cli::FieldReader& in) {
  for (const Row& row : kSubcommands)
    if (row.name == name) return row.read(in);
  return std::nullopt;
}

cli::Command studio_cli_command() {
  cli::Command top;
  top.name = "sorvani";
  top.version = "0.2.0";
  top.about = "The sorvani micro-kernel daemon";
  for (const Row& row : kSubcommands) top.subcommands.push_back(row.describe(std::string(row.name)));
  return top;
}

std::variant<Cli, cli::Exit> read_cli(std::span<const std::string> args) {
  std::vector<std::string> kept;
  // macOS can start an app bundle with a process serial number argument such as -psn_0_12345,
  // which no option here declares. rfind with position 0 tests the prefix alone, and a match is
  // dropped wherever it stands in the list.
  for (const std::string& arg : args)
    if (arg.rfind("-psn_", 0) != 0) kept.push_back(arg);
  cli::Command tree = studio_cli_command();
  cli::Outcome outcome = cli::parse(tree, kept);
  if (auto* exit = std::get_if<cli::Exit>(&outcome)) return std::move(*exit);
  const cli::Matches& matches = std::get<cli::Matches>(outcome);
  Cli result;
  // Without a subcommand, cmd stays empty and run_command picks the studio.
  if (matches.sub) {
    cli::FieldReader reader(*matches.sub);
    std::optional<CliCommand> command = read_command(matches.subcommand, reader);
    if (!command) return cli::unknown_subcommand_exit(tree, kept, matches.subcommand);
    // Has to come after read_command, since the reader learns what is missing only as the row asks
    // for its fields, and before the record is stored, so an incomplete one never leaves this
    // function.
    if (reader.missing()) return cli::missing_field_exit(tree, kept, *reader.missing());
    result.cmd = std::move(*command);
  }
  return result;
}

Cli parse_cli(int argc, char** argv) { return cli::parse_or_exit<Cli>(argc, argv, read_cli); }

boost::asio::awaitable<Status> run_command(Cli cli, boost::asio::any_io_executor workers) {
  // With no subcommand the record is a default-made command::Studio. The tree's default texts are
  // not read on this path, so the port then comes from the record's own initialiser, and the two
  // have to be kept in step.
  CliCommand command = cli.cmd ? std::move(*cli.cmd) : CliCommand(command::Studio{});
  // Looked up before the record is moved into the run function; the reference points into the
  // constant table and stays valid after the move.
  const Row& row = kSubcommands[command.index()];
  if (row.writes) {
    if (std::optional<std::filesystem::path> project = row.writes(command)) {
      // The commands with a writes hook have no "home" option, so the home is chosen with none
      // given. A refusal returns here, before the command has started.
      Status free = refuse_while_studio_holds(home::choose_studio_home(std::nullopt), *project,
                                              row.name);
      if (!free) co_return free;
      // What the subcommand writes into the project goes through no link.
      const fs::GuardedRoot guarded = fs::guard_beneath(*project);
      // Awaited inside this block so that `guarded` lives until the command has finished;
      // returning to the shared line below would destroy it first.
      co_return co_await row.run(std::move(command), workers);
    }
  }
  // Reached by rows without a hook and by calls whose hook gave nullopt, such as plan with
  // "check": they run with neither the studio check nor the guard.
  co_return co_await row.run(std::move(command), workers);
}

}  // namespace sorvani::app
