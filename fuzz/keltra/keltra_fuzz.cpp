// Feeds arbitrary bytes to the keltra parser and checks whatever parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/report_checks.h"
#include "lang/keltra/program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvani::keltra;
  using namespace sorvani::lexer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzzing::check_parse_outcome<KeltraProgram>(
      parse_keltra(text), [](const KeltraProgram& p) { return check_keltra(p, kRenderResolution); });
  return 0;
}
