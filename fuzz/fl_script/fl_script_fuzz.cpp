// Reads arbitrary bytes as the act route's body, and as a JSON value taken
// for a command, and writes each command that reads as the script's line.
// Whatever the bytes, a line is one compact JSON object of valid UTF-8
// ending in its only line feed, and it reads back as the same command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/text/text.h"
#include "records/fl_link.h"

namespace {

using namespace sorvani;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_line(const Command& command) {
  const std::string line = encode_command_line(command);
  check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
  check(line.front() == '{');
  check(text::is_valid_utf8(line));
  auto value = json::parse_value(std::string_view(line).substr(0, line.size() - 1));
  check(value.ok());
  auto again = fl_command_from_json(value.value());
  check(again.ok());
  check(encode_command_line(again.value()) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto act = read_act_request_body(bytes); act.ok()) check_line(act.value().command);
  if (auto value = json::parse_value(bytes); value.ok()) {
    if (auto command = fl_command_from_json(value.value()); command.ok()) check_line(command.value());
  }
  return 0;
}
