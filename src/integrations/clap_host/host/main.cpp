// The plug-in host program the studio runs its CLAP plug-ins in.
#include "integrations/clap_host/host_program.h"

int main(int argc, char** argv) { return sorvani::clap_host::plugin_host_main(argc, argv); }
