// Reads arbitrary bytes as an ignore file, up to the first NUL, and asks
// it about the paths after it (one a line, a final "/" for a folder); each
// line is also read as an --exclude glob and matched against the same
// paths. Whatever the bytes, nothing crashes, matching ends, and a literal
// pattern matches exactly its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/ignore.h"

namespace {

using namespace ruvo::corpus;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.find('\0');
  const std::string_view file = bytes.substr(0, split);
  const std::string_view paths = split == std::string_view::npos ? std::string_view("a/b.md\nsrc/\n") : bytes.substr(split + 1);

  const IgnoreRules rules = parse_ignore_file(file);
  std::vector<IgnorePattern> globs;
  for (std::string_view line : lines_of(file)) {
    auto glob = parse_glob(line);
    if (glob && *glob) globs.push_back(std::move(**glob));
  }
  for (std::string_view line : lines_of(paths)) {
    const bool folder = line.ends_with('/');
    const std::string_view path = folder ? line.substr(0, line.size() - 1) : line;
    const Verdict verdict = rules.decide(path, folder);
    check(verdict == Verdict::None || !rules.empty());
    for (const IgnorePattern& glob : globs) {
      const bool matched = glob_matches(glob, path, folder);
      if (glob.is_literal && !glob.folders_only && !glob.name_only) check(matched == (path == glob.literal));
    }
  }
  return 0;
}
