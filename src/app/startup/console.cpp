/*
 * Writes console text with an immediate flush, and draws the rule the banners share.
 */
#include "app/startup/console.h"

#include <cstdlib>

namespace sorvani::app {

std::string banner_rule() {
  std::string rule = "  ";
  for (int i = 0; i < 47; ++i) rule += "\u2500";
  return rule;
}

namespace {
void print_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void print_out(std::string_view text) { print_to(stdout, text); }

void end_process(int status) {
  // _Exit need not flush stdio buffers, so output still held there is flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}
void print_err(std::string_view text) { print_to(stderr, text); }

}  // namespace sorvani::app
