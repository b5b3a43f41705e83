// ruvo: reads a folder or a git repository into entities and individuates
// them; the command line and the driver do all the work.
#include "command_line/cli.h"
#include "driver/driver.h"

int main(int argc, char** argv) { return ruvo::driver::run_command(ruvo::command_line::parse_cli(argc, argv)); }
