#pragma once
// The command line of ruvo: its command tree and the typed records a parsed
// command line is read into.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cli/command.h"
#include "base/cli/parse.h"
#include "corpus/entity.h"

namespace ruvo::command_line {

using corpus::Unit;

// Who proposes distinctions.
enum class GeneratorKind { Ollama, Lexical };

// How the project is read into entities; shared by `run` and `scan`.
struct ScanArgs {
  Unit unit = Unit::File;
  std::uint64_t section_level = 2;
  std::vector<std::string> exclude;
  std::vector<std::string> ext;
  std::uint64_t max_bytes = 400000;
  std::uint64_t max_entities = 3000;
  std::uint64_t max_body_words = 20000;
  std::vector<std::string> rev;
  bool all_branches = false;
  std::vector<std::string> skip_rev;
  std::optional<std::string> base;
};

struct RunArgs {
  std::filesystem::path path;
  ScanArgs scan;
  GeneratorKind generator = GeneratorKind::Ollama;
  std::string model;
  std::optional<std::string> ollama_url;
  double temperature = 0.4;
  double theta = 0.99;
  std::uint64_t budget = 40;
  std::uint64_t closure = 2;
  std::uint64_t seed = 1;
  std::uint64_t limit = 120;
  std::optional<std::filesystem::path> out;
  bool verbose = false;
};

namespace command {

struct Run {
  RunArgs args;
};

struct Scan {
  std::filesystem::path path;
  ScanArgs scan;
};

struct Report {
  std::filesystem::path path;
};

struct Entity {
  std::string key;
  std::filesystem::path dir;
};

struct Pair {
  std::string a;
  std::string b;
  std::filesystem::path dir;
};

struct Concepts {
  std::filesystem::path path;
};

struct Read {
  std::filesystem::path path;
  std::optional<std::string> receiver;
  std::optional<std::uint64_t> lesson;
  bool all = false;
  std::optional<double> theta;
  std::uint64_t show = 8;
  bool json = false;
};

}  // namespace command

// In the order of the subcommands in the help listing.
using CliCommand = std::variant<command::Run, command::Scan, command::Report, command::Entity,
                                command::Pair, command::Concepts, command::Read>;

struct Cli {
  CliCommand cmd;
};

// The subcommand's name as typed on the command line ("run", "scan", ...).
std::string_view command_name(const CliCommand& command);

// Names and help texts of the enumerations, as the command line shows them.
sorvani::cli::PossibleValue unit_possible_value(Unit unit);
sorvani::cli::PossibleValue generator_possible_value(GeneratorKind kind);

// The complete command definition, built fresh on every call.
sorvani::cli::Command build_cli_command();

// Parses the arguments (program path first) and reads the record; help,
// version and refusals come back as the exit to perform.
std::variant<Cli, sorvani::cli::Exit> read_cli(std::span<const std::string> args);

// read_cli over the process's arguments; prints and ends the process on
// help, version (status 0) and refusals (status 2).
Cli parse_cli(int argc, char** argv);

}  // namespace ruvo::command_line
