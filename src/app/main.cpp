// The studio daemon's entry: parses the command line; the subcommands
// themselves are not wired up yet.
#include <cstdio>
#include <string>

#include "app/command_line/cli.h"

int main(int argc, char** argv) {
  sorvani::app::Cli cli = sorvani::app::parse_cli(argc, argv);
  // No subcommand stands for `studio`.
  std::string name = cli.cmd ? std::string(sorvani::app::command_name(*cli.cmd)) : "studio";
  std::fprintf(stderr, "sorvani: the %s command is not available yet\n", name.c_str());
  return 1;
}
