#pragma once
// Checking what a program's command-line reader made of its arguments. A
// reader gives either the command line it understood or an Exit (help,
// version or a refusal) for the program to print and end with.

#include <gtest/gtest.h>

#include <variant>

#include "base/cli/parse.h"
#include "support/text_cases.h"

namespace sorvani::testing {

// The command line the reader understood; a test failure and an empty one
// when it refused.
template <class Cli>
Cli accepted_cli(std::variant<Cli, cli::Exit> result) {
  if (auto* exit = std::get_if<cli::Exit>(&result)) {
    ADD_FAILURE() << "refused: " << exit->text;
    return Cli{};
  }
  return std::get<Cli>(std::move(result));
}

// How a command line ends, as the outputs of a text case: what the program
// prints on each stream and its exit status ("accepted" when the reader
// accepted the arguments and the program would go on to run).
template <class Cli>
Outputs exit_outputs(const std::variant<Cli, cli::Exit>& result) {
  const auto* exit = std::get_if<cli::Exit>(&result);
  if (!exit) return Outputs{{"stdout", ""}, {"stderr", ""}, {"exit", "accepted\n"}};
  const bool out = exit->stream == cli::Stream::Out;
  return Outputs{{"stdout", out ? exit->text : ""},
                 {"stderr", out ? "" : exit->text},
                 {"exit", std::to_string(exit->code) + "\n"}};
}

}  // namespace sorvani::testing
