// Feeds arbitrary bytes to the dornet parser and checks whatever parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/report_checks.h"
#include "lang/dornet/program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvani::dornet;
  using namespace sorvani::lexer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzzing::check_parse_outcome<DornetProgram>(
      parse_dornet(text), [](const DornetProgram& p) { return check_dornet(p, 0.001); });
  return 0;
}
