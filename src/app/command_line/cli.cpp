#include "app/command_line/cli.h"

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

cli::Command studio() {
  return subcommand(
      "studio",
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

cli::Command serve() {
  return subcommand(
      "serve", "Run the local daemon and print a pairing token",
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

cli::Command check() {
  return subcommand("check", "Check a program without running it",
                    {
                        required(positional("file", ValueKind::Path)),
                        with_default(option("backend_resolution", ValueKind::F64,
                                            "The resolution your analysis path delivers"),
                                     "0.001"),
                    });
}

cli::Command observe() {
  return subcommand("observe", "Measure one render and print what was recovered",
                    {required(positional("render", ValueKind::Path))});
}

cli::Command arrange() {
  return subcommand(
      "arrange",
      "Arrange a project as its record: clips where the stems sound, the song's sections, and "
      "repeats of stem bars past the stems' end",
      {
          required(positional("project", ValueKind::Path, "The project folder (holding session.json)")),
          flag("dry_run", "Print the arrangement without writing it"),
      });
}

cli::Command tags() {
  return subcommand(
      "tags",
      "Build a project's tag graph (ruvo over its parts) and print it; with --resolve, show what "
      "some words resolve to (nothing is recorded)",
      {
          required(positional("project", ValueKind::Path)),
          option("resolve", ValueKind::Text),
      });
}

cli::Command touchpad() {
  return subcommand(
      "touchpad",
      "Show the precision touchpads the pad can read; with --watch, print the fingers on it for "
      "that many seconds",
      {option("watch", ValueKind::U64)});
}

cli::Command analyse() {
  return subcommand("analyse",
                    "Analyse whole tracks as a set reads them: tempo and beat grid, key, markers",
                    {
                        repeatable(positional("files", ValueKind::Path)),
                        flag("json", "Print the analysis as JSON"),
                    });
}

cli::Command hits() {
  return subcommand("hits", "Suggest the hits (kick, snare, hat) in an audio file",
                    {
                        required(positional("file", ValueKind::Path)),
                        with_default(option("from", ValueKind::F64), "0"),
                        option("to", ValueKind::F64),
                    });
}

cli::Command plan() {
  return subcommand(
      "plan",
      "Check a plan against a project and render its passes (to --out, or the project's "
      "bounces/plans/)",
      {
          required(positional("project", ValueKind::Path)),
          required(positional("file", ValueKind::Path)),
          option("out", ValueKind::Path),
          flag("check", "Only check it"),
      });
}

CliCommand read_command(const std::string& name, cli::FieldReader& in) {
  if (name == "studio")
    return command::Studio{in.optional_path("home"), static_cast<std::uint16_t>(in.integer("port")),
                           in.flag("no_browser")};
  if (name == "serve")
    return command::Serve{in.text("addr"),   in.optional_path("watch"), in.path("workspace"),
                          in.text("ollama"), in.text("model"),          in.optional_text("token"),
                          in.text("fl_addr"), in.paths("clap_dir")};
  if (name == "check") return command::Check{in.path("file"), in.real("backend_resolution")};
  if (name == "observe") return command::Observe{in.path("render")};
  if (name == "arrange") return command::Arrange{in.path("project"), in.flag("dry_run")};
  if (name == "tags") return command::Tags{in.path("project"), in.optional_text("resolve")};
  if (name == "touchpad") return command::Touchpad{in.optional_integer("watch")};
  if (name == "analyse") return command::Analyse{in.paths("files"), in.flag("json")};
  if (name == "hits") return command::Hits{in.path("file"), in.real("from"), in.optional_real("to")};
  return command::Plan{in.path("project"), in.path("file"), in.optional_path("out"), in.flag("check")};
}

}  // namespace

std::string_view command_name(const CliCommand& command) {
  static constexpr std::string_view kNames[] = {"studio",  "serve", "check",    "observe",
                                                "arrange", "tags",  "touchpad", "analyse",
                                                "hits",    "plan"};
  return kNames[command.index()];
}

cli::Command studio_cli_command() {
  cli::Command top;
  top.name = "sorvani";
  top.version = "0.2.0";
  top.about = "The sorvani micro-kernel daemon";
  top.subcommands = {studio(), serve(),    check(),   observe(), arrange(),
                     tags(),   touchpad(), analyse(), hits(),    plan()};
  return top;
}

std::variant<Cli, cli::Exit> read_cli(std::span<const std::string> args) {
  std::vector<std::string> kept;
  for (const std::string& arg : args)
    if (arg.rfind("-psn_", 0) != 0) kept.push_back(arg);
  cli::Command tree = studio_cli_command();
  cli::Outcome outcome = cli::parse(tree, kept);
  if (auto* exit = std::get_if<cli::Exit>(&outcome)) return std::move(*exit);
  const cli::Matches& matches = std::get<cli::Matches>(outcome);
  Cli result;
  if (matches.sub) {
    cli::FieldReader reader(*matches.sub);
    CliCommand command = read_command(matches.subcommand, reader);
    if (reader.missing()) return cli::missing_field_exit(tree, kept, *reader.missing());
    result.cmd = std::move(command);
  }
  return result;
}

Cli parse_cli(int argc, char** argv) { return cli::parse_or_exit<Cli>(argc, argv, read_cli); }

}  // namespace sorvani::app
