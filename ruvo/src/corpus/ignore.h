#pragma once
// Patterns in gitignore syntax, matched the way git matches them: "*" and
// "?" stop at "/", "**" spans directories where it stands between slashes,
// a pattern without "/" matches a name at any depth, one with "/" is
// anchored at the folder of its file, a trailing "/" matches folders only,
// and "!" brings back what an earlier line left out. Bytes are compared
// exactly (case matters).

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace ruvo::corpus {

struct GlobToken {
  enum class Kind : std::uint8_t {
    Literal,   // one byte
    AnyByte,   // "?": one byte other than "/"
    Class,     // "[...]": one byte other than "/" in (or, negated, not in) the set
    Star,      // "*": any run of bytes without "/"
    AnyDirs,   // "**/": nothing, or any run of bytes that ends in "/"
    AnyAll,    // a final "**": any run of bytes
  };
  Kind kind = Kind::Literal;
  char byte = 0;
  bool negated = false;
  std::uint16_t set = 0;  // index into IgnorePattern::classes
};

struct IgnorePattern {
  std::vector<GlobToken> tokens;
  std::vector<std::bitset<256>> classes;  // by byte value
  bool negated = false;         // "!": a match keeps the path
  bool folders_only = false;    // a trailing "/"
  bool name_only = false;       // no "/": matched against the last name
  bool never_matches = false;   // an unclosed class, as git reads it
  std::string literal;          // the whole pattern when it has no wildcard
  bool is_literal = false;
};

// One --exclude value (or any pattern given on its own, not as a line of a
// file): no comments or "!" are read. An unclosed "[" or a final "\" is a
// syntax error; an empty pattern gives none.
sorvani::Result<std::optional<IgnorePattern>> parse_glob(std::string_view pattern);

// Whether the pattern matches the path (relative to the folder the pattern
// belongs to, "/"-separated), given whether the path is a folder.
bool glob_matches(const IgnorePattern& pattern, std::string_view relative_path, bool is_folder);

enum class Verdict { None, Ignore, Keep };

// The lines of one ignore file.
struct IgnoreRules {
  std::vector<IgnorePattern> patterns;
  bool empty() const { return patterns.empty(); }
  // The last pattern that matches decides; none leaves the path undecided.
  Verdict decide(std::string_view relative_path, bool is_folder) const;
};

// Reads an ignore file's text: blank lines and "#" comments skipped, a
// byte-order mark at the start and a carriage return before each line feed
// dropped, unescaped trailing spaces trimmed. Lines git could not use are
// skipped, never an error.
IgnoreRules parse_ignore_file(std::string_view contents);

}  // namespace ruvo::corpus
