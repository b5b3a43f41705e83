// The studio daemon `sorvani`.
#include "app/startup/daemon.h"

int main(int argc, char** argv) { return sorvani::app::daemon_main(argc, argv); }
