#pragma once
// Help, usage and argument texts. The layout: sections "Commands:",
// "Arguments:" and "Options:", names in a column of two blanks, help texts
// aligned two blanks after the widest name of their section (or on the next
// line, indented by ten, when a long name would leave too little room of the
// 100 columns a help is laid out for). Texts themselves are not wrapped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/cli/command.h"

namespace sorvani::cli {

inline constexpr std::size_t kHelpWidth = 100;

// The command's arguments followed by the parser's own: -h/--help on every
// command that has it, -V/--version where the command has a version.
std::vector<Arg> effective_args(const Command& command);

// The command's subcommands followed by the parser's `help` subcommand when
// there are any.
std::vector<const Command*> effective_subcommands(const Command& command);

// Whether --help shows more than -h (here: possible values with help texts).
bool has_long_help(const Command& command);

// How an argument is named in messages: "--port <PORT>", "--json", "<FILE>",
// "[PATH]", "[FILES]...".
std::string arg_display(const Arg& arg);

// The same as it appears among required arguments: positionals always in
// angle brackets.
std::string arg_display_required(const Arg& arg);

// The full usage, without the "Usage: " title: "sorvani plan [OPTIONS]
// <PROJECT> <FILE>".
std::string help_usage(const Command& command, std::string_view bin_name);

// The usage shown after a refusal that names what was used: the program, the
// required and the used options (indices into effective_args), then every
// positional in its place, required or used ones as <NAME>, others as [NAME].
std::string used_usage(const Command& command, std::string_view bin_name,
                       const std::vector<std::size_t>& used);

std::string render_help(const Command& command, std::string_view bin_name, bool long_help);

std::size_t display_width(std::string_view text);

}  // namespace sorvani::cli
