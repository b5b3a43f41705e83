/*
 * Lays out the help text and the usage lines from the command tree. render_help picks the short or
 * long layout and runs one HelpWriter, which writes the about text, the usage and then each
 * section that has entries. A section first measures its widest name and decides once, for all its
 * entries, whether help texts stand beside the names or below them. effective_args and
 * effective_subcommands add the parser's own entries after the declared ones, and the parser
 * relies on that order when it works with indices.
 */
#include "base/cli/help.h"

#include <algorithm>

namespace sorvani::cli {
namespace {

constexpr std::size_t kTab = 2;
constexpr std::size_t kShortSlot = 4;  // "-x, " before a long name
constexpr std::size_t kNextLineIndent = 10;
const std::string_view kTabText = "  ";

std::string spaces(std::size_t count) { return std::string(count, ' '); }

const Command& help_subcommand() {
  // Static, so each call returns the same address; the parser compares addresses to tell this
  // command from a declared one named "help".
  static const Command help = [] {
    Command command;
    command.name = "help";
    command.about = "Print this message or the help of the given subcommand(s)";
    command.help_flag = false;
    Arg target = positional("command", ValueKind::Text, "Print help for the subcommand(s)");
    target.multiple = true;
    command.args.push_back(std::move(target));
    return command;
  }();
  return help;
}

bool has_whitespace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// A value as lists show it: quoted when it holds white space.
std::string quoted_if_spaced(std::string_view value) {
  if (!has_whitespace(value)) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    // The quotes make these two characters ambiguous, so they get a backslash: the value a "b" is
    // shown as "a \"b\"". A value without white space is returned earlier, unescaped.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\t') { out += "\\t"; continue; }
    if (c == '\r') { out += "\\r"; continue; }
    out += c;
  }
  return out + "\"";
}

// What follows an argument's name: " <PORT>" with its leading blank for an option, nothing for a
// flag. A positional has no name before it, so the result is its whole display, such as
// "[FILES]...".
std::string value_suffix(const Arg& arg, bool as_required) {
  if (!arg.positional()) return arg.takes_value() ? " <" + arg.value_name + ">" : "";
  std::string out = as_required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
  if (arg.multiple) out += "...";
  return out;
}

std::string flag_name(const Arg& arg) {
  if (!arg.long_name.empty()) return "--" + arg.long_name;
  if (arg.short_name != 0) return std::string("-") + arg.short_name;
  return {};
}

bool has_possible_value_help(const Arg& arg) {
  return std::any_of(arg.possible_values.begin(), arg.possible_values.end(),
                     [](const PossibleValue& v) { return !v.help.empty(); });
}

// Indents what follows each line break. The first line is left alone, because the caller has
// already moved to the right column.
std::string indent_lines(std::string_view text, std::size_t indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += spaces(indent);
  }
  return out;
}

void trim_end(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
    text.pop_back();
}

// Collects the text in out_, which write() appends to and does not clear, so one writer serves one
// call. It keeps a reference to the command, which must outlive it.
class HelpWriter {
 public:
  HelpWriter(const Command& command, bool use_long) : command_(command), use_long_(use_long) {}

  std::string write(std::string_view bin_name) {
    if (!command_.about.empty()) out_ += command_.about + "\n\n";
    out_ += "Usage: " + help_usage(command_, bin_name) + "\n\n";
    // The pointer lists below point into this local copy, so it must stay unchanged until the
    // sections are written.
    std::vector<Arg> args = effective_args(command_);
    std::vector<const Arg*> positionals, options;
    for (const Arg& arg : args) (arg.positional() ? positionals : options).push_back(&arg);
    std::vector<const Command*> subcommands = effective_subcommands(command_);
    bool first = true;
    auto section = [&](std::string_view title) {
      // Entries do not end with a line break, so the first break ends the last entry and the
      // second leaves one blank line.
      if (!first) out_ += "\n\n";
      first = false;
      out_ += std::string(title) + ":\n";
    };
    if (!subcommands.empty()) {
      section("Commands");
      write_subcommands(subcommands);
    }
    if (!positionals.empty()) {
      section("Arguments");
      write_args(positionals);
    }
    if (!options.empty()) {
      section("Options");
      write_args(options);
    }
    // The last entry may end in column padding when it has no help text; this removes it before
    // the single closing line break.
    trim_end(out_);
    return out_ + "\n";
  }

 private:
  void write_subcommands(const std::vector<const Command*>& subcommands) {
    // The column is at least two wide. Names are padded to longest + 2, so with subcommands "add"
    // and "remove" (longest 6), "add" is followed by five blanks and "remove" by two.
    std::size_t longest = 2;
    for (const Command* sub : subcommands) longest = std::max(longest, display_width(sub->name));
    bool next_line = std::any_of(subcommands.begin(), subcommands.end(), [&](const Command* sub) {
      return forced_next_line(sub->about, "", longest);
    });
    for (std::size_t i = 0; i < subcommands.size(); ++i) {
      if (i != 0) out_ += "\n";
      const Command& sub = *subcommands[i];
      out_ += std::string(kTabText) + sub.name;
      if (!next_line) out_ += spaces(longest + kTab - display_width(sub.name));
      write_help(nullptr, sub.about, "", next_line, longest);
    }
  }

  void write_args(const std::vector<const Arg*>& args) {
    std::size_t longest = 2;
    for (const Arg* arg : args) {
      // A flag with just a letter does not widen the column. Its display is two wide, which the
      // starting value of longest covers, so the padding in write_arg cannot go below zero.
      bool counts = arg->takes_value() || !arg->long_name.empty() || arg->short_name == 0;
      if (!counts) continue;
      std::size_t width = display_width(arg_display(*arg));
      // An option with a long name starts after the "-x, " slot, so its width includes those four
      // columns: "--port <PORT>" is 13 wide and counts as 17.
      longest = std::max(longest, arg->positional() ? width : width + kShortSlot);
    }
    bool next_line = std::any_of(args.begin(), args.end(), [&](const Arg* arg) {
      return use_long_ || forced_next_line(arg->help, spec_values(*arg), longest);
    });
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i != 0) {
        out_ += "\n";
        if (next_line && use_long_) out_ += "\n";
      }
      write_arg(*args[i], next_line, longest);
    }
  }

  void write_arg(const Arg& arg, bool next_line, std::size_t longest) {
    out_ += kTabText;
    if (arg.short_name != 0) {
      out_ += std::string("-") + arg.short_name;
    } else if (!arg.long_name.empty()) {
      // Without a letter the slot is filled with blanks, which keeps the long names of a section
      // in one column.
      out_ += spaces(kShortSlot);
    }
    if (!arg.long_name.empty()) {
      if (arg.short_name != 0) out_ += ", ";
      out_ += "--" + arg.long_name;
    }
    out_ += value_suffix(arg, arg.required);
    if (!next_line) {
      std::size_t self = display_width(arg_display(arg));
      if (arg.positional()) {
        out_ += spaces(longest + kTab - self);
      } else {
        // The subtraction below charges each option for the four-column slot. An option without a
        // long name did not print that slot, so the four are added back: "-v" with longest 17 gets
        // 17 + 6 - 6 = 17 blanks and its help starts in the same column as the others.
        std::size_t pad = arg.long_name.empty() ? kTab + 4 : kTab;
        out_ += spaces(longest + pad - (self + kShortSlot));
      }
    }
    const std::string& about = use_long_ && !arg.long_help.empty() ? arg.long_help : arg.help;
    write_help(&arg, about, spec_values(arg), next_line, longest);
  }

  // Texts are not wrapped: a long one runs past the column on its line.
  void write_help(const Arg* arg, std::string_view about, const std::string& specs,
                  bool next_line, std::size_t longest) {
    if (next_line) out_ += "\n" + spaces(kNextLineIndent);
    // Beside the names, texts start after the two leading blanks, the column and two more blanks,
    // hence two tabs. Further lines of a text are indented to the same place.
    std::size_t indent = next_line ? kNextLineIndent : longest + kTab * 2;
    std::string text(about);
    bool listed = arg != nullptr && long_possible_values(*arg);
    if (listed) {
      // With a value list, the help text goes out first and the list follows it. The text is then
      // emptied so that what is left to write below is the specs, such as the default.
      out_ += indent_lines(text, indent);
      write_possible_values(*arg, indent, text.empty());
      text.clear();
    }
    if (!specs.empty()) {
      if (listed) {
        text += "\n\n";
      } else if (!text.empty()) {
        text += (use_long_ && arg != nullptr) ? "\n\n" : " ";
      }
      text += specs;
    }
    out_ += indent_lines(text, indent);
  }

  // The long help lists each possible value with its help on a line of its
  // own, the helps aligned after the longest name.
  void write_possible_values(const Arg& arg, std::size_t indent, bool help_empty) {
    std::size_t longest = 0;
    for (const PossibleValue& value : arg.possible_values)
      longest = std::max(longest, display_width(value.name));
    if (!help_empty) out_ += "\n\n" + spaces(indent);
    out_ += "Possible values:";
    for (const PossibleValue& value : arg.possible_values) {
      std::string line = value.name;
      // Shorter names are padded after the colon: with "fast" and "slowest", the help of "fast"
      // comes after three extra blanks.
      if (!value.help.empty()) line += ": " + spaces(longest - display_width(value.name)) + value.help;
      // The two extra columns put further lines of a value's help under its name rather than under
      // the dash.
      out_ += "\n" + spaces(indent) + "- " + indent_lines(line, indent + 2);
    }
  }

  bool long_possible_values(const Arg& arg) const { return use_long_ && has_possible_value_help(arg); }

  std::string spec_values(const Arg& arg) const {
    std::vector<std::string> parts;
    if (arg.takes_value() && arg.default_value)
      parts.push_back("[default: " + quoted_if_spaced(*arg.default_value) + "]");
    // Values that write_possible_values lists line by line are left out here, so they do not show
    // twice.
    if (!long_possible_values(arg) && !arg.possible_values.empty()) {
      std::string names;
      for (const PossibleValue& value : arg.possible_values) {
        if (!names.empty()) names += ", ";
        names += quoted_if_spaced(value.name);
      }
      parts.push_back("[possible values: " + names + "]");
    }
    std::string joined;
    for (const std::string& part : parts) {
      if (!joined.empty()) joined += use_long_ ? "\n" : " ";
      joined += part;
    }
    return joined;
  }

  // A help text that would not fit beside a wide name column moves the
  // whole section's texts onto their own lines.
  static bool forced_next_line(std::string_view help, std::string_view specs, std::size_t longest) {
    std::size_t help_width = display_width(help) + display_width(specs);
    std::size_t taken = longest + kTab * 2;
    // The first test keeps the unsigned subtraction in the last one from wrapping. A name column
    // of 40 takes 44 of the 100 columns, above the 40 percent limit, so a help wider than 56
    // forces the next line; with a column of 36 (40 taken) no help does.
    return kHelpWidth >= taken &&
           static_cast<float>(taken) / static_cast<float>(kHelpWidth) > 0.40f &&
           help_width > kHelpWidth - taken;
  }

  const Command& command_;
  bool use_long_;
  std::string out_;
};

// Looks at the declared arguments, so the added -h and -V do not bring up "[OPTIONS]". Required
// options do not either, since help_usage spells them out.
bool needs_options_tag(const Command& command) {
  for (const Arg& arg : command.args)
    if (!arg.positional() && !arg.required) return true;
  return false;
}

void append_positionals(std::string& out, const std::vector<const Arg*>& positionals,
                        bool all_required) {
  for (const Arg* arg : positionals)
    out += " " + value_suffix(*arg, all_required || arg->required);
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so each code point is one column: "é"
  // has two bytes and counts as one.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++width;
  return width;
}

std::vector<Arg> effective_args(const Command& command) {
  std::vector<Arg> args = command.args;
  if (command.help_flag) {
    Arg help = with_short(flag("help"), 'h');
    if (has_long_help(command)) {
      help.help = "Print help (see more with '--help')";
      help.long_help = "Print help (see a summary with '-h')";
    } else {
      help.help = "Print help";
    }
    // The parser's own arguments go last, so an index into command.args means the same argument
    // here, and any index beyond it is one of the added ones.
    args.push_back(std::move(help));
  }
  if (!command.version.empty()) args.push_back(with_short(flag("version", "Print version"), 'V'));
  return args;
}

std::vector<const Command*> effective_subcommands(const Command& command) {
  std::vector<const Command*> subs;
  // These pointers refer to the command's own subcommands, so the command must outlive the
  // returned list and must not have subcommands added meanwhile.
  for (const Command& sub : command.subcommands) subs.push_back(&sub);
  if (!subs.empty()) subs.push_back(&help_subcommand());
  return subs;
}

bool has_long_help(const Command& command) {
  return std::any_of(command.args.begin(), command.args.end(), has_possible_value_help);
}

std::string arg_display(const Arg& arg) { return flag_name(arg) + value_suffix(arg, arg.required); }

std::string arg_display_required(const Arg& arg) { return flag_name(arg) + value_suffix(arg, true); }

std::string help_usage(const Command& command, std::string_view bin_name) {
  std::string out(bin_name);
  if (needs_options_tag(command)) out += " [OPTIONS]";
  std::vector<const Arg*> positionals;
  for (const Arg& arg : command.args) {
    if (arg.positional()) {
      positionals.push_back(&arg);
    } else if (arg.required) {
      out += " " + arg_display_required(arg);
    }
  }
  // Positionals were collected in the loop and come last, after the required options, even where
  // the command declares them earlier.
  append_positionals(out, positionals, false);
  if (!command.subcommands.empty()) out += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string used_usage(const Command& command, std::string_view bin_name,
                       const std::vector<std::size_t>& used) {
  std::vector<Arg> args = effective_args(command);
  std::vector<std::size_t> picked;
  auto pick = [&](std::size_t index) {
    if (std::find(picked.begin(), picked.end(), index) == picked.end()) picked.push_back(index);
  };
  // Required arguments are picked first, in declared order, then the used ones in the order passed
  // in. An index that occurs in both, or twice in used, is shown once.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i].required) pick(i);
  for (std::size_t index : used)
    if (index < args.size()) pick(index);

  std::string out(bin_name);
  for (std::size_t index : picked)
    if (!args[index].positional()) out += " " + arg_display_required(args[index]);
  // Every positional shows, in its place: the picked ones as required, the
  // rest as optional.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].positional()) continue;
    bool is_picked = std::find(picked.begin(), picked.end(), i) != picked.end();
    out += " " + (is_picked ? arg_display_required(args[i]) : value_suffix(args[i], false));
  }
  if (command.subcommand_required) out += " <COMMAND>";
  return out;
}

std::string render_help(const Command& command, std::string_view bin_name, bool long_help) {
  // Without a possible value that has its own help, the long form falls back to the short layout
  // and both render the same text.
  return HelpWriter(command, long_help && has_long_help(command)).write(bin_name);
}

}  // namespace sorvani::cli
