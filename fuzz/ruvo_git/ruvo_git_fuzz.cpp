// Reads arbitrary bytes as git's output: as a tree listing, and as the
// replies of `git cat-file --batch` arriving in pieces of 1 to 17 bytes.
// Whatever the bytes, nothing crashes, every listed path is UTF-8, and no
// content is larger than the ceiling the replies are read with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text/text.h"
#include "corpus/git_objects.h"

namespace {

using namespace ruvo::corpus;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint64_t kLargest = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const TreeEntry& entry : read_tree_listing(bytes)) {
    check(sorvani::text::is_valid_utf8(entry.path));
    check(!entry.mode.empty() && !entry.type.empty() && !entry.object.empty());
  }

  std::size_t at = 0;
  std::size_t pieces = 0;
  const ByteSource source = [&](char* into, std::size_t room) -> sorvani::Result<std::size_t> {
    const std::size_t piece = std::min({room, bytes.size() - at, 1 + pieces++ % 17});
    std::memcpy(into, bytes.data() + at, piece);
    at += piece;
    return piece;
  };
  auto replies = read_batch_replies(source, 64, kLargest);
  if (replies) {
    for (const auto& [name, content] : *replies) {
      check(!name.empty());
      check(content.size() <= kLargest);
    }
  }
  return 0;
}
