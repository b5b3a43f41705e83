#pragma once
// Console output shared by the banners: whole texts written to a standard
// stream at once and flushed, since the stream may be a file (the studio log).

#include <cstdio>
#include <string>
#include <string_view>

namespace sorvani::app {

// Two blanks and 47 box-drawing rules.
std::string banner_rule();

void print_out(std::string_view text);
void print_err(std::string_view text);

// Flushes the standard streams and ends the process with `status` at once:
// no thread is waited for and nothing else is torn down.
[[noreturn]] void end_process(int status);

}  // namespace sorvani::app
