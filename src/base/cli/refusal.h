#pragma once
// The parser's refusal of a command line: its text and status.

#include <string>
#include <vector>

#include "base/cli/parse.h"

namespace sorvani::cli {

// One refusal, laid out as: "error: " and the message, the list of valid
// values, the suggestions, the usage and the closing hint.
struct Refusal {
  std::string message;
  std::string list_name;
  std::vector<std::string> list;
  std::string suggested_kind;  // "subcommand", "argument" or "value"
  std::vector<std::string> suggested;
  std::vector<std::string> tips;
  std::string usage;  // without the "Usage: " title; empty for none
};

// "error: " and the message, the list of valid values, the suggestions,
// the usage and the closing hint; status 2 on standard error.
Exit refuse(const Refusal& refusal);

}  // namespace sorvani::cli
