#pragma once
// The plug-in host's kernel state by name only.

namespace sorvani::clap_host {
struct ClapHostState;
}  // namespace sorvani::clap_host
