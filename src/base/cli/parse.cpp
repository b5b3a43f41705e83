/*
 * Turns the words of a command line into Matches, or into an Exit holding text and a status. One
 * CommandParser handles one command level: run() goes through the words from left to right and, at
 * a subcommand's name, hands all remaining words to a nested parser before it checks its own
 * required arguments. Options still waiting for a value and runs of positional words are held in
 * pending_ and settled by the next argument or the end. Refusals are returned up the call chain as
 * an Exit, and the process ends only in print_and_exit.
 */
#include "base/cli/parse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/cli/help.h"
#include "base/cli/refusal.h"
#include "base/cli/similar.h"
#include "base/cli/values.h"
#include "base/text/text.h"

namespace sorvani::cli {
namespace {

// A lone "-" is an ordinary word. A negative number such as "-5" does look like a flag, so as an
// option's value it has to be attached: "--offset=-5".
bool looks_like_flag(std::string_view raw) { return raw.size() > 1 && raw[0] == '-'; }

// Length of the character at the start of `text` (a UTF-8 lead byte and its
// continuation bytes).
std::size_t char_length(std::string_view text) {
  // Starting at one means a stray byte still moves short_cluster forward, so its loop ends on
  // malformed text too.
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
  return length;
}

class CommandParser {
 public:
  // Keeps references to the command and the words, so both must outlive the parser. positionals_
  // holds indices into all_args_ in declared order, the order in which words fill them.
  CommandParser(const Command& command, std::string bin_name, std::span<const std::string> args,
                std::size_t next)
      : command_(command), bin_(std::move(bin_name)), args_(args), next_(next),
        all_args_(effective_args(command)), subcommands_(effective_subcommands(command)),
        values_(all_args_.size()) {
    for (std::size_t i = 0; i < all_args_.size(); ++i)
      if (all_args_[i].positional()) positionals_.push_back(i);
  }

  Outcome run() {
    for (; next_ < args_.size(); ++next_) {
      const std::string& raw = args_[next_];
      if (!trailing_) {
        // While an option waits for its value, a word equal to a subcommand's name is that value.
        // Otherwise the name is recognised even after positional words.
        if (!awaiting_value()) {
          if (const Command* sub = find_subcommand(command_, raw)) {
            // Arguments before the subcommand are settled first, so a bad value there is refused
            // before the subcommand reads anything.
            if (auto exit = settle()) return std::move(*exit);
            return descend(*sub);
          }
        }
        if (raw == "--") {
          if (awaiting_value()) return missing_value(pending_->index);
          // From here on each word is positional, including later "--" words, flags and subcommand
          // names.
          trailing_ = true;
          continue;
        }
        if (raw.rfind("--", 0) == 0) {
          if (auto exit = long_arg(raw)) return std::move(*exit);
          continue;
        }
        if (looks_like_flag(raw)) {
          if (auto exit = short_cluster(raw)) return std::move(*exit);
          continue;
        }
        if (awaiting_value()) {
          pending_->raws.push_back(raw);
          continue;
        }
      }
      if (auto exit = take_positional(raw)) return std::move(*exit);
    }
    // An option at the end of the line without its value is refused here, before finish() looks
    // for missing arguments.
    if (auto exit = settle()) return std::move(*exit);
    return finish();
  }

 private:
  // Values are taken in two steps, as they arrive: an option written without
  // "=" and a run of positional words wait here until the next argument (or
  // the end) settles them. What waits does not yet count as used.
  struct Pending {
    std::size_t index;
    // For an option, an empty list means that its value has not come yet, which is what
    // awaiting_value() tests.
    std::vector<std::string> raws;
  };

  bool awaiting_value() const {
    return pending_ && !all_args_[pending_->index].positional() && pending_->raws.empty();
  }

  std::optional<Exit> settle() {
    if (!pending_) return std::nullopt;
    Pending pending = std::move(*pending_);
    pending_.reset();
    return resolve(pending);
  }

  // Settling before a refusal of its own: what it would refuse is dropped.
  void settle_quietly() { (void)settle(); }

  std::optional<Exit> resolve(const Pending& pending) {
    const Arg& arg = all_args_[pending.index];
    if (!arg.positional() && pending.raws.empty()) return missing_value(pending.index);
    if (!arg.positional() && values_[pending.index].given && !arg.multiple) {
      // forget() matters when settle_quietly() drops this refusal: the argument is then absent
      // from order_, and so from the used arguments of the refusal that follows.
      forget(pending.index);
      return used_twice(pending.index);
    }
    // Marked before the values are read, so an argument with a bad value still counts as used in a
    // later refusal's usage.
    mark_given(pending.index);
    for (const std::string& raw : pending.raws) {
      auto read = read_value(arg, raw);
      if (auto* error = std::get_if<ValueError>(&read)) return value_refusal(pending.index, *error);
      // Values are appended, so a repeated option or a positional run that was interrupted keeps
      // its earlier ones.
      values_[pending.index].values.push_back(std::move(std::get<Value>(read)));
    }
    return std::nullopt;
  }

  static const Command* find_subcommand(const Command& command, std::string_view name) {
    for (const Command* sub : effective_subcommands(command))
      if (sub->name == name) return sub;
    return nullptr;
  }

  Outcome descend(const Command& sub) {
    // The address singles out the parser's own help command. A declared subcommand named "help"
    // comes earlier in the list, is found first and is parsed like any other.
    if (sub.name == "help" && &sub == effective_subcommands(command_).back())
      return help_subcommand(next_ + 1);
    // The nested parser runs to the end of the line first, and its Exit wins. So "prog sub --help"
    // prints the help even when a required option of prog is missing.
    Outcome inner = CommandParser(sub, bin_ + " " + sub.name, args_, next_ + 1).run();
    if (std::holds_alternative<Exit>(inner)) return inner;
    // Passing true skips the two checks in finish() that concern a command used without a
    // subcommand.
    Outcome self = finish(true);
    if (std::holds_alternative<Exit>(self)) return self;
    Matches& matches = std::get<Matches>(self);
    matches.subcommand = sub.name;
    matches.sub = std::make_unique<Matches>(std::move(std::get<Matches>(inner)));
    return self;
  }

  // `help [COMMAND]...`: the long help of the named command, or of this one.
  Outcome help_subcommand(std::size_t from) {
    const Command* target = &command_;
    std::string bin = bin_;
    // Each word is taken as the name of a subcommand one level deeper: "help remote add" shows the
    // help of add under remote. A word that does not match, flags included, is refused with the
    // usage of the level reached so far.
    for (std::size_t i = from; i < args_.size(); ++i) {
      const Command* sub = find_subcommand(*target, args_[i]);
      if (sub == nullptr) {
        Refusal refusal;
        refusal.message = "unrecognized subcommand '" + text::lossy_utf8(args_[i]) + "'";
        refusal.usage = help_usage(*target, bin);
        return refuse(refusal);
      }
      bin += " " + sub->name;
      target = sub;
    }
    return Exit{0, Stream::Out, render_help(*target, bin, true)};
  }

  std::optional<std::size_t> find_long(std::string_view name) const {
    for (std::size_t i = 0; i < all_args_.size(); ++i)
      if (!all_args_[i].long_name.empty() && all_args_[i].long_name == name) return i;
    return std::nullopt;
  }

  std::optional<std::size_t> find_short(std::string_view letter) const {
    // Short names are a single byte, so a multi-byte character cannot match one.
    if (letter.size() != 1) return std::nullopt;
    for (std::size_t i = 0; i < all_args_.size(); ++i)
      if (all_args_[i].short_name != 0 && all_args_[i].short_name == letter[0]) return i;
    return std::nullopt;
  }

  std::optional<Exit> long_arg(const std::string& raw) {
    std::string_view body = std::string_view(raw).substr(2);
    std::optional<std::string_view> attached;
    // The split is at the first "=", so "--set=a=b" has the value "a=b". "--set=" attaches an
    // empty value, which differs from having none.
    if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
      attached = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    std::optional<std::size_t> index = find_long(body);
    if (!index) {
      // Settling first lets an earlier option that has its value appear in the usage below.
      settle_quietly();
      return unknown_long(std::string(body));
    }
    const Arg& arg = all_args_[*index];
    // Refused before settle(), so an argument that is still waiting is neither checked nor shown
    // as used.
    if (!arg.takes_value() && attached) return unexpected_flag_value(*index, std::string(*attached));
    // The earlier argument is settled before this one is recorded, which keeps order_ in line
    // order. It also refuses "--port --json", where --port got no value.
    if (auto exit = settle()) return exit;
    if (!arg.takes_value()) return take_flag(*index, true);
    // An attached value is resolved at once, so the next word cannot be taken as this option's
    // value.
    if (attached) return resolve(Pending{*index, {std::string(*attached)}});
    pending_ = Pending{*index, {}};
    return std::nullopt;
  }

  // Reads letters until one takes a value, which then gets the rest of the word: with a flag v and
  // an option p, "-vp8080" sets v and gives p the value 8080. "-p=8080" means the same as
  // "-p8080", "-p=" gives an empty value, and a bare "-p" waits for the next word.
  std::optional<Exit> short_cluster(const std::string& raw) {
    std::string_view cluster = std::string_view(raw).substr(1);
    while (!cluster.empty()) {
      std::string_view letter = cluster.substr(0, char_length(cluster));
      std::optional<std::size_t> index = find_short(letter);
      if (!index) {
        settle_quietly();
        return unknown_argument("-" + text::lossy_utf8(letter));
      }
      if (auto exit = settle()) return exit;
      cluster.remove_prefix(letter.size());
      if (!all_args_[*index].takes_value()) {
        if (auto exit = take_flag(*index, false)) return exit;
        continue;
      }
      bool has_equals = !cluster.empty() && cluster[0] == '=';
      if (has_equals) cluster.remove_prefix(1);
      if (!cluster.empty() || has_equals) return resolve(Pending{*index, {std::string(cluster)}});
      pending_ = Pending{*index, {}};
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<Exit> take_flag(std::size_t index, bool long_form) {
    const Arg& arg = all_args_[index];
    // Indices past the declared arguments are the parser's own help and version. They end parsing
    // at once with status 0, so later words and missing arguments are not looked at.
    if (index >= command_.args.size()) {
      if (arg.id == "help") return Exit{0, Stream::Out, render_help(command_, bin_, long_form)};
      return Exit{0, Stream::Out, command_.name + " " + command_.version + "\n"};
    }
    if (values_[index].given) {
      forget(index);
      return used_twice(index);
    }
    mark_given(index);
    Value value;
    // A flag gets a stored value like any other argument; FieldReader::flag tests whether one is
    // there.
    value.text = "true";
    values_[index].values.push_back(value);
    return std::nullopt;
  }

  std::optional<Exit> take_positional(const std::string& raw) {
    if (position_ >= positionals_.size()) {
      settle_quietly();
      return surplus(raw);
    }
    std::size_t index = positionals_[position_];
    // An option between two words of a repeated positional settles the first run. The next word
    // then starts a new run for the same index, and resolve() adds its values to the earlier ones.
    bool continues_run = pending_ && pending_->index == index && all_args_[index].multiple;
    if (!continues_run) {
      if (auto exit = settle()) return exit;
      pending_ = Pending{index, {}};
    }
    pending_->raws.push_back(raw);
    // A repeated positional does not move on, so it takes all further positional words and any
    // positional declared after it gets none.
    if (!all_args_[index].multiple) ++position_;
    return std::nullopt;
  }

  void mark_given(std::size_t index) {
    // The check keeps an argument that occurs several times from being listed more than once.
    if (!values_[index].given) order_.push_back(index);
    values_[index].given = true;
  }

  void forget(std::size_t index) {
    values_[index] = ArgValues{};
    order_.erase(std::remove(order_.begin(), order_.end(), index), order_.end());
  }

  std::vector<std::string> possible_names(const Arg& arg) const {
    std::vector<std::string> names;
    for (const PossibleValue& value : arg.possible_values) names.push_back(value.name);
    return names;
  }

  Exit missing_value(std::size_t index) {
    const Arg& arg = all_args_[index];
    Refusal refusal;
    refusal.message = "a value is required for '" + arg_display(arg) + "' but none was supplied";
    refusal.list_name = "possible values";
    refusal.list = possible_names(arg);
    return refuse(refusal);
  }

  Exit value_refusal(std::size_t index, const ValueError& error) {
    const Arg& arg = all_args_[index];
    Refusal refusal;
    switch (error.kind) {
      case ValueError::Kind::Missing:
        return missing_value(index);
      case ValueError::Kind::Invalid:
        refusal.message = "invalid value '" + text::lossy_utf8(error.shown) + "' for '" + arg_display(arg) +
                          "': " + error.reason;
        break;
      case ValueError::Kind::NotPossible:
        refusal.message = "invalid value '" + error.shown + "' for '" + arg_display(arg) + "'";
        refusal.list_name = "possible values";
        refusal.list = possible_names(arg);
        if (auto best = best_similar(error.shown, refusal.list)) {
          refusal.suggested_kind = "value";
          refusal.suggested = {*best};
        }
        break;
      case ValueError::Kind::InvalidUtf8:
        refusal.message = "invalid UTF-8 was detected in one or more arguments";
        refusal.usage = help_usage(command_, bin_);
        break;
    }
    return refuse(refusal);
  }

  Exit used_twice(std::size_t index) {
    Refusal refusal;
    refusal.message = "the argument '" + arg_display(all_args_[index]) + "' cannot be used multiple times";
    refusal.usage = help_usage(command_, bin_);
    return refuse(refusal);
  }

  Exit unexpected_flag_value(std::size_t index, const std::string& value) {
    Refusal refusal;
    refusal.message = "unexpected value '" + text::lossy_utf8(value) + "' for '" + arg_display(all_args_[index]) +
                      "' found; no more were expected";
    // order_ lacks this flag unless it was given earlier; used_usage drops the duplicate in that
    // case.
    std::vector<std::size_t> used = order_;
    used.push_back(index);
    refusal.usage = used_usage(command_, bin_, used);
    return refuse(refusal);
  }

  std::vector<std::string> long_names(const std::vector<Arg>& args) const {
    std::vector<std::string> names;
    for (const Arg& arg : args)
      if (!arg.long_name.empty()) names.push_back(arg.long_name);
    return names;
  }

  // An option this command does not have: suggest a near name of its own,
  // else the same option of a subcommand named later on the line.
  Exit unknown_long(const std::string& name) {
    Refusal refusal;
    refusal.message = "unexpected argument '--" + text::lossy_utf8(name) + "' found";
    std::vector<std::size_t> used = order_;
    std::optional<std::string> best = best_similar(name, long_names(all_args_));
    bool suggested = false;
    if (best) {
      suggested = true;
      refusal.suggested_kind = "argument";
      refusal.suggested = {"--" + *best};
      // Relies on best_similar returning one of the names it was handed, which all come from
      // all_args_. The suggested option then joins the used ones, so the usage shows it in place.
      std::size_t index = *find_long(*best);
      if (std::find(used.begin(), used.end(), index) == used.end()) used.push_back(index);
    } else if (auto sub_tip = subcommand_option_tip(name)) {
      suggested = true;
      refusal.tips.push_back(*sub_tip);
    }
    if (!suggested && !trailing_ && !positionals_.empty())
      refusal.tips.insert(refusal.tips.begin(), trailing_tip("--" + text::lossy_utf8(name)));
    // With nothing used and no suggestion, the general usage is shown instead of one built around
    // used arguments.
    refusal.usage = used.empty() ? help_usage(command_, bin_) : used_usage(command_, bin_, used);
    return refuse(refusal);
  }

  std::optional<std::string> subcommand_option_tip(const std::string& name) const {
    std::optional<std::string> tip;
    // Larger than any distance found below, so the first match is accepted.
    std::size_t best_position = SIZE_MAX;
    for (const Command* sub : subcommands_) {
      std::optional<std::string> candidate = best_similar(name, long_names(effective_args(*sub)));
      if (!candidate) continue;
      for (std::size_t i = next_ + 1; i < args_.size(); ++i) {
        if (args_[i] != sub->name) continue;
        // Distance from the unknown option. When several subcommands have a similar option, the
        // one named soonest on the line gives the tip.
        std::size_t position = i - (next_ + 1);
        if (position < best_position) {
          best_position = position;
          tip = "'" + sub->name + " --" + *candidate + "' exists";
        }
        break;
      }
    }
    return tip;
  }

  static std::string trailing_tip(const std::string& shown) {
    return "to pass '" + shown + "' as a value, use '-- " + shown + "'";
  }

  Exit unknown_argument(const std::string& shown) {
    Refusal refusal;
    refusal.message = "unexpected argument '" + shown + "' found";
    if (!trailing_ && !positionals_.empty()) refusal.tips.insert(refusal.tips.begin(), trailing_tip(shown));
    refusal.usage = help_usage(command_, bin_);
    return refuse(refusal);
  }

  // A positional word with no place: a mistyped subcommand, or one too many.
  Exit surplus(const std::string& raw) {
    std::string shown = text::lossy_utf8(raw);
    Refusal refusal;
    refusal.usage = help_usage(command_, bin_);
    // Without "--", run() would have entered this subcommand, so the tip is to remove the "--".
    if (trailing_ && find_subcommand(command_, raw) != nullptr) {
      refusal.message = "unexpected argument '" + shown + "' found";
      refusal.tips.push_back("subcommand '" + shown + "' exists; to use it, remove the '--' before it");
      return refuse(refusal);
    }
    std::vector<std::string> names;
    for (const Command* sub : subcommands_) names.push_back(sub->name);
    std::vector<std::string> near = similar_names(shown, names);
    if (!near.empty()) {
      refusal.message = "unrecognized subcommand '" + shown + "'";
      refusal.suggested_kind = "subcommand";
      refusal.suggested = near;
      if (!trailing_ && !positionals_.empty() && looks_like_flag(raw))
        refusal.tips.push_back("to pass '" + shown + "' as a value, use '" + bin_ + " -- " + shown + "'");
      return refuse(refusal);
    }
    // No name is close. A command with subcommands and no positionals can only have expected a
    // subcommand here; in the other cases the word is just one too many.
    if (!subcommands_.empty() && positionals_.empty()) {
      refusal.message = "unrecognized subcommand '" + shown + "'";
      return refuse(refusal);
    }
    refusal.message = "unexpected argument '" + shown + "' found";
    return refuse(refusal);
  }

  Outcome finish(bool has_subcommand = false) {
    // order_ is empty when no argument of this command was settled, so an earlier option is enough
    // to avoid this help.
    if (!has_subcommand && command_.help_when_empty && order_.empty())
      return Exit{2, Stream::Err, render_help(command_, bin_, false)};
    if (!has_subcommand && command_.subcommand_required) {
      Refusal refusal;
      refusal.message = "'" + bin_ + "' requires a subcommand but one was not provided";
      refusal.list_name = "subcommands";
      for (const Command* sub : subcommands_) refusal.list.push_back(sub->name);
      refusal.usage = help_usage(command_, bin_);
      return refuse(refusal);
    }
    std::vector<std::size_t> missing;
    // Missing options are collected before missing positionals, the order the usage shows them in.
    // Only given counts, so a default does not satisfy a required argument.
    for (std::size_t i = 0; i < all_args_.size(); ++i)
      if (all_args_[i].required && !values_[i].given && !all_args_[i].positional()) missing.push_back(i);
    for (std::size_t i : positionals_)
      if (all_args_[i].required && !values_[i].given) missing.push_back(i);
    if (!missing.empty()) {
      Refusal refusal;
      refusal.message = "the following required arguments were not provided:";
      for (std::size_t i : missing) refusal.message += "\n  " + arg_display_required(all_args_[i]);
      std::vector<std::size_t> used = order_;
      used.insert(used.end(), missing.begin(), missing.end());
      refusal.usage = used_usage(command_, bin_, used);
      return refuse(refusal);
    }
    Matches matches;
    matches.command = &command_;
    // Covers the declared arguments only, leaving out the added help and version. This keeps
    // matches.args parallel to command->args, which FieldReader::find depends on.
    for (std::size_t i = 0; i < command_.args.size(); ++i) {
      ArgValues& values = values_[i];
      const Arg& arg = command_.args[i];
      // A default goes through the same reading as a typed value, but given stays false, so the
      // two can be told apart.
      if (!values.given && arg.default_value) {
        auto read = read_value(arg, *arg.default_value);
        if (auto* value = std::get_if<Value>(&read)) values.values.push_back(std::move(*value));
      }
      // Moves the values out, so finish() may run just once per parser.
      matches.args.push_back(std::move(values));
    }
    return matches;
  }

  const Command& command_;
  std::string bin_;
  std::span<const std::string> args_;
  // Stays on the word being handled, so code that looks ahead starts at next_ + 1.
  std::size_t next_;
  // Declared before values_, whose size is taken from it; members are initialised in this order.
  std::vector<Arg> all_args_;
  std::vector<const Command*> subcommands_;
  std::vector<ArgValues> values_;
  std::vector<std::size_t> positionals_;
  std::vector<std::size_t> order_;  // settled arguments in the order they settled
  std::optional<Pending> pending_;
  // Index into positionals_, not into all_args_; at its size there is no place left for a
  // positional word.
  std::size_t position_ = 0;
  bool trailing_ = false;
};

std::string program_name(const Command& top, std::span<const std::string> args) {
  if (args.empty()) return top.name;
  // Drops the directory and the last extension: "/opt/bin/tool.exe" gives "tool". A path ending in
  // a slash has an empty stem and falls back to the command's name.
  std::string name = std::filesystem::path(args[0]).stem().string();
  return name.empty() ? top.name : text::lossy_utf8(name);
}

}  // namespace

Outcome parse(const Command& top, std::span<const std::string> args) {
  // Starts at 1 because the first word is the program itself; an empty list is accepted as well.
  // The Matches returned point into top, which must outlive them.
  return CommandParser(top, program_name(top, args), args, 1).run();
}

void print(const Exit& exit) {
  std::FILE* stream = exit.stream == Stream::Out ? stdout : stderr;
  // Written by length, so a zero byte in the text does not cut it short.
  std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
  std::fflush(stream);
}

void print_and_exit(const Exit& exit) {
  print(exit);
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  std::exit(exit.code);
}

Exit missing_field_exit(const Command& top, std::span<const std::string> args, const std::string& id) {
  Refusal refusal;
  refusal.message = "the following required argument was not provided: " + id;
  // The usage is that of the top command, even when the field belongs to a subcommand.
  refusal.usage = help_usage(top, program_name(top, args));
  return refuse(refusal);
}

Exit unknown_subcommand_exit(const Command& top, std::span<const std::string> args,
                             const std::string& name) {
  Refusal refusal;
  refusal.message = "unrecognized subcommand '" + text::lossy_utf8(name) + "'";
  refusal.usage = help_usage(top, program_name(top, args));
  return refuse(refusal);
}

}  // namespace sorvani::cli
