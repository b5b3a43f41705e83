// The FL link's address under `serve`: only a loopback address is taken,
// since whoever dials the link receives the studio's commands unasked.

#include <gtest/gtest.h>

#include "app/startup/serve.h"
#include "support/text_cases.h"

namespace sorvani::app {
namespace {

sorvani::testing::Outputs fl_address_outcome(const sorvani::testing::TextCase& c) {
  auto address = parse_socket_address(c.lines("address").at(0));
  if (!address) return {{"refusal", address.error().message + "\n"}};
  Status checked = check_fl_address(address.value());
  return {{"refusal", checked ? std::string("accepted\n") : checked.error().message + "\n"}};
}

SORVANI_TEXT_CASES(FlAddressCheck, "tests/app/startup/cases/fl_addr", fl_address_outcome);

}  // namespace
}  // namespace sorvani::app
