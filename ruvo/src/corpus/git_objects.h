#pragma once
// What ruvo reads of git's own output: the tree listing of
// `git ls-tree -r -z --long` and the replies of `git cat-file --batch`.
// Readers over bytes only, so they can be fed anything; the processes they
// come from are git.cpp's.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace ruvo::corpus {

// One entry of the listing: "<mode> <type> <object> <size>\t<path>".
struct TreeEntry {
  std::string mode;
  std::string type;
  std::string object;
  std::uint64_t size = 0;  // 0 where git shows none ("-") or it does not read
  std::string path;
};

// The entries, each decoded as UTF-8 (invalid bytes replaced); a piece
// without a tab or with fewer than four fields before it is left out.
std::vector<TreeEntry> read_tree_listing(std::string_view listing);

// Fills up to `size` bytes at `into`; 0 at the end of the output.
using ByteSource = std::function<sorvani::Result<std::size_t>(char* into, std::size_t size)>;

// Reads the replies to `requests` names, in order: "<name> <type> <size>"
// and the contents, or a line of fewer fields ("<name> missing"). The
// contents by name. Fails when the output is not UTF-8 where a line is
// read, ends inside a reply, or a reply is larger than `largest` bytes
// (none was asked for: only smaller objects are).
sorvani::Result<std::map<std::string, std::string>> read_batch_replies(const ByteSource& source,
                                                                      std::size_t requests,
                                                                      std::uint64_t largest);

// A decimal count with an optional "+"; anything else, overflow included,
// reads as 0.
std::uint64_t parse_count(std::string_view text);

// The fields between runs of white space; the pieces between NUL bytes
// (empty ones left out).
std::vector<std::string_view> split_white(std::string_view text);
std::vector<std::string_view> split_nul(std::string_view bytes);

}  // namespace ruvo::corpus
