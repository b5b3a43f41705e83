#pragma once
// Parses process arguments against a command tree. The result is either the
// matched values (plain data, read into typed records by the program's own
// table) or an exit: the text to print, where, and the exit status.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/cli/command.h"

namespace sorvani::cli {

struct Value {
  std::string text;            // the argument as given
  std::uint64_t integer = 0;   // U16, U64
  double real = 0;             // F64, Finite
  std::size_t choice = 0;      // Choice: index into possible_values
};

struct ArgValues {
  bool given = false;          // present on the command line (not a default)
  std::vector<Value> values;   // given values, or the default when absent
};

// Points into the command tree it was parsed against: keep the tree alive
// while the matches are read.
struct Matches {
  const Command* command = nullptr;
  std::vector<ArgValues> args;  // parallel to command->args
  std::string subcommand;       // empty when none was named
  std::unique_ptr<Matches> sub;
};

enum class Stream { Out, Err };

struct Exit {
  int code = 0;
  Stream stream = Stream::Out;
  std::string text;
};

using Outcome = std::variant<Matches, Exit>;

// `args` starts with the program path, as the process received it.
Outcome parse(const Command& top, std::span<const std::string> args);

// Writes the exit's text to its stream.
void print(const Exit& exit);

// Prints the exit and ends the process with its status.
[[noreturn]] void print_and_exit(const Exit& exit);

// The parse_cli of every program: `read(args)` turns the process
// arguments into the program's typed command line or an exit; an exit is
// printed and ends the process here.
template <class Parsed, class Read>
Parsed parse_or_exit(int argc, char** argv, Read read) {
  std::vector<std::string> args(argv, argv + argc);
  std::variant<Parsed, Exit> outcome = read(std::span<const std::string>(args));
  if (auto* exit = std::get_if<Exit>(&outcome)) print_and_exit(*exit);
  return std::move(std::get<Parsed>(outcome));
}

// Reads matched values by argument id into typed fields. A field that must
// carry a value and has none is remembered; `missing()` names the first one
// so the caller can refuse the command line with it.
class FieldReader {
 public:
  explicit FieldReader(const Matches& matches) : matches_(matches) {}

  bool flag(std::string_view id);
  std::string text(std::string_view id);
  std::optional<std::string> optional_text(std::string_view id);
  std::filesystem::path path(std::string_view id);
  std::optional<std::filesystem::path> optional_path(std::string_view id);
  std::vector<std::string> texts(std::string_view id);
  std::vector<std::filesystem::path> paths(std::string_view id);
  std::uint64_t integer(std::string_view id);
  std::optional<std::uint64_t> optional_integer(std::string_view id);
  double real(std::string_view id);
  std::optional<double> optional_real(std::string_view id);
  std::size_t choice(std::string_view id);

  const std::optional<std::string>& missing() const { return missing_; }

 private:
  const Value* first(std::string_view id);
  const Value* required_value(std::string_view id);
  const ArgValues* find(std::string_view id) const;

  const Matches& matches_;
  std::optional<std::string> missing_;
};

// The refusal for a field that `FieldReader` found without a value: the
// message "the following required argument was not provided: <id>" with the
// top command's usage, status 2.
Exit missing_field_exit(const Command& top, std::span<const std::string> args,
                        const std::string& id);

}  // namespace sorvani::cli
