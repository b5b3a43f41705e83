#pragma once
// Checking what a program's command-line reader made of its arguments. A
// reader gives either the command line it understood or an Exit (help,
// version or a refusal) for the program to print and end with.

#include <gtest/gtest.h>

#include <variant>

#include "base/cli/parse.h"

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

// The Exit the reader ended with; a test failure and an empty one when it
// accepted the arguments.
template <class Cli>
cli::Exit exit_of_cli(std::variant<Cli, cli::Exit> result) {
  if (auto* exit = std::get_if<cli::Exit>(&result)) return std::move(*exit);
  ADD_FAILURE() << "accepted";
  return {};
}

}  // namespace sorvani::testing
