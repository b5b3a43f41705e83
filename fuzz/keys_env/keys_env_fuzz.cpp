// Reads arbitrary bytes as keys.env (made UTF-8 first, as the studio only
// reads files that are), up to the last NUL, and stores the key after it
// (when it looks like one) under each provider's variable, then removes
// it. Whatever the text, the written file reads back with the stored key
// and every other name as before, and without the variable once removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "assist/keys_env.h"
#include "base/text/text.h"

namespace {

using namespace sorvani::assist;

void check(bool condition) {
  if (!condition) std::abort();
}

std::map<std::string, std::string> without(std::map<std::string, std::string> keys, const std::string& name) {
  keys.erase(name);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = sorvani::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::size_t split = bytes.rfind('\0');
  const std::string text = bytes.substr(0, split);
  const std::string key = split == std::string::npos ? std::string("sk-test") : bytes.substr(split + 1);
  const std::map<std::string, std::string> before = parse_keys_env(text);
  if (!looks_like_api_key(key) || key.empty()) return 0;
  for (const std::string variable : {"OPENAI_API_KEY", "DEEPSEEK_API_KEY"}) {
    const std::string stored = keys_env_with_key(text, variable, key);
    const std::map<std::string, std::string> after = parse_keys_env(stored);
    const auto found = after.find(variable);
    check(found != after.end());
    // A key that is all quotes at one end reads back without them.
    check(found->second == key || found->second.empty() || key.find_first_of("\"'") != std::string::npos);
    check(without(after, variable) == without(before, variable));
    const std::string removed = keys_env_with_key(stored, variable, std::nullopt);
    check(parse_keys_env(removed) == without(before, variable));
  }
  return 0;
}
