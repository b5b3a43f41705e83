#pragma once
// The command tree a program hands to the parser: commands, their arguments
// and every text the help shows. Programs describe their command line as data
// built from these structs; the parser and the help renderer are generic.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvani::cli {

// How a value is read. Every kind but Flag takes exactly one value per
// occurrence.
enum class ValueKind {
  Flag,    // no value; true when present
  Text,    // valid UTF-8, may be empty
  OsText,  // the bytes as given, unchecked (may be empty or not UTF-8)
  Path,    // the bytes as given; an empty value is refused
  U16,     // decimal whole number, optional sign, 0..=65535
  U64,     // decimal digits with an optional leading "+"
  F64,     // decimal floating point, or inf/infinity/nan in any case
  Finite,  // decimal floating point that is a finite number
  Choice,  // one of possible_values, matched exactly
};

struct PossibleValue {
  std::string name;
  std::string help;
};

struct Arg {
  std::string id;
  std::string long_name;   // empty for a positional argument
  char short_name = 0;     // 0 when the argument has no one-letter form
  std::string value_name;  // HOME, FILE, ...
  ValueKind kind = ValueKind::Text;
  std::string help;
  std::string long_help;  // shown by --help instead of `help` when not empty
  std::optional<std::string> default_value;  // read like a given value
  bool required = false;
  // Option: may be given more than once, each occurrence adds a value.
  // Positional: takes every remaining positional word.
  bool multiple = false;
  std::vector<PossibleValue> possible_values;

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return kind != ValueKind::Flag; }
};

struct Command {
  std::string name;
  std::string about;
  std::string version;  // non-empty: the command answers --version and -V
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  // Started with no arguments at all: the help goes to standard error and
  // the program ends with status 2.
  bool help_when_empty = false;
  // Whether -h/--help is added; only the parser's own `help` subcommand goes
  // without it.
  bool help_flag = true;
};

// Builders for the common shapes; the long name is the id with '_' turned
// into '-', the value name is the id in capitals.
Arg option(std::string id, ValueKind kind, std::string help = {});
Arg flag(std::string id, std::string help = {});
Arg positional(std::string id, ValueKind kind, std::string help = {});

inline Command subcommand(std::string name, std::string about, std::vector<Arg> args) {
  Command command;
  command.name = std::move(name);
  command.about = std::move(about);
  command.args = std::move(args);
  return command;
}

inline Arg with_default(Arg arg, std::string value) {
  arg.default_value = std::move(value);
  return arg;
}
inline Arg required(Arg arg) {
  arg.required = true;
  return arg;
}
inline Arg repeatable(Arg arg) {
  arg.multiple = true;
  return arg;
}
inline Arg with_short(Arg arg, char letter) {
  arg.short_name = letter;
  return arg;
}
inline Arg with_values(Arg arg, std::vector<PossibleValue> values) {
  arg.kind = ValueKind::Choice;
  arg.possible_values = std::move(values);
  return arg;
}

}  // namespace sorvani::cli
