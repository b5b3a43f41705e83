// ruvo's entry: parses the command line; the subcommands themselves are not
// wired up yet.
#include <cstdio>
#include <string>

#include "command_line/cli.h"

int main(int argc, char** argv) {
  ruvo::Cli cli = ruvo::parse_cli(argc, argv);
  std::string name(ruvo::command_name(cli.cmd));
  std::fprintf(stderr, "ruvo: the %s command is not available yet\n", name.c_str());
  return 1;
}
