#pragma once
// The plug-in host program, `sorvani-clap-host`: the studio starts one for
// every scan and every render (host_child.h), so that a plug-in that
// hangs or crashes takes only this process with it. `sorvani-clap-host
// scan` or `sorvani-clap-host render` reads its request (host_wire.h) from
// standard input, does the work, and answers on standard output. It ends
// itself, with what its plug-ins started, when its input ends (the studio
// has gone, however it ended) or when the request's time limit has passed.
// What a plug-in prints to standard output goes to standard error instead,
// so it can never be taken for an answer.

namespace sorvani::clap_host {

int plugin_host_main(int argc, char** argv);

}  // namespace sorvani::clap_host
