/*
 * Turns gitignore-style text into token lists and tests paths against them. parse_glob, for one
 * free-standing pattern, and parse_ignore_file, for lines, both go through read_body, which reads
 * the slashes into flags and has tokenize fill the tokens and class sets. They part on a syntax
 * error: parse_glob fails with it, while parse_ignore_file keeps the line as a pattern that
 * matches nothing. glob_matches picks the whole path or its last name as the text, then compares
 * bytes for a literal pattern or runs a Matcher built for that one call.
 */
#include "corpus/ignore.h"

#include <cctype>
#include <functional>

namespace ruvo::corpus {
namespace {

using Kind = GlobToken::Kind;

struct ParseOutcome {
  std::optional<std::string> error;  // a syntax error of a strict pattern
};

// The byte test of a POSIX class name inside brackets ("alpha", ...).
std::function<bool(unsigned char)> posix_class(std::string_view name) {
  if (name == "alnum") return [](unsigned char c) { return std::isalnum(c) != 0; };
  if (name == "alpha") return [](unsigned char c) { return std::isalpha(c) != 0; };
  if (name == "blank") return [](unsigned char c) { return c == ' ' || c == '\t'; };
  if (name == "cntrl") return [](unsigned char c) { return std::iscntrl(c) != 0; };
  if (name == "digit") return [](unsigned char c) { return std::isdigit(c) != 0; };
  if (name == "graph") return [](unsigned char c) { return std::isgraph(c) != 0; };
  if (name == "lower") return [](unsigned char c) { return std::islower(c) != 0; };
  if (name == "print") return [](unsigned char c) { return std::isprint(c) != 0; };
  if (name == "punct") return [](unsigned char c) { return std::ispunct(c) != 0; };
  if (name == "space") return [](unsigned char c) { return std::isspace(c) != 0; };
  if (name == "upper") return [](unsigned char c) { return std::isupper(c) != 0; };
  if (name == "xdigit") return [](unsigned char c) { return std::isxdigit(c) != 0; };
  // An empty function is how read_class learns that the name is unknown.
  return nullptr;
}

// Reads a bracket expression starting after "[" at `at`; on success `at`
// is just past the closing "]".
std::optional<std::string> read_class(std::string_view p, std::size_t& at, GlobToken& token,
                                      std::bitset<256>& set) {
  // The set keeps the bytes as listed; inverting them is left to byte_fits, which reads the flag.
  if (at < p.size() && (p[at] == '!' || p[at] == '^')) {
    token.negated = true;
    ++at;
  }
  int previous = -1;  // the last single byte, for a following range
  bool first = true;
  while (true) {
    if (at >= p.size()) return "unclosed character class; missing ']'";
    unsigned char c = static_cast<unsigned char>(p[at]);
    // A "]" in first place, also right after "!" or "^", is a member: "[]a]" holds "]" and "a".
    if (c == ']' && !first) {
      ++at;
      return std::nullopt;
    }
    first = false;
    if (c == '\\') {
      if (++at >= p.size()) return "unclosed character class; missing ']'";
      c = static_cast<unsigned char>(p[at]);
      set.set(c);
      previous = c;
      ++at;
    } else if (c == '-' && previous >= 0 && at + 1 < p.size() && p[at + 1] != ']') {
      // A "-" makes a range only between a single byte and something other than the closing "]",
      // so "[a-]" and "[-a]" both hold a plain "-".
      ++at;
      unsigned char high = static_cast<unsigned char>(p[at]);
      if (high == '\\') {
        if (++at >= p.size()) return "unclosed character class; missing ']'";
        high = static_cast<unsigned char>(p[at]);
      }
      // A reversed range such as "z-a" runs no step and leaves just the "z" set earlier. The
      // counter is an int because a byte counter could not pass a high end of 255.
      for (int b = previous; b <= high; ++b) set.set(static_cast<std::size_t>(b));
      // A range's end cannot start another range: in "a-c-e" the second "-" is a plain member.
      previous = -1;
      ++at;
    } else if (c == '[' && at + 1 < p.size() && p[at + 1] == ':') {
      const std::size_t close = p.find(']', at + 2);
      if (close == std::string_view::npos) return "unclosed character class; missing ']'";
      // The distance test keeps the colon of "[:]" from serving as both the opening and the
      // closing one.
      if (close < at + 3 || p[close - 1] != ':') {
        set.set('[');  // no ":]": an ordinary "["
        previous = '[';
        ++at;
        continue;
      }
      // With "[:alpha:]" at 0, `close` is 8 and the name is the 5 bytes from 2.
      auto test = posix_class(p.substr(at + 2, close - 1 - (at + 2)));
      if (!test) return "invalid character class name";
      for (int b = 0; b < 256; ++b) {
        if (test(static_cast<unsigned char>(b))) set.set(static_cast<std::size_t>(b));
      }
      previous = -1;
      at = close + 1;
    } else {
      set.set(c);
      previous = c;
      ++at;
    }
  }
}

// Tokenises a pattern body (no "!" and no trailing "/" left). An error is
// a syntax error; lines of ignore files turn it into a pattern that never
// matches, as git does.
std::optional<std::string> tokenize(std::string_view p, IgnorePattern& pattern) {
  std::size_t at = 0;
  while (at < p.size()) {
    const char c = p[at];
    GlobToken token;
    if (c == '\\') {
      if (at + 1 >= p.size()) return "dangling '\\'";
      // The token keeps its default kind, Literal, so "\*" matches a real star and still counts as
      // having no wildcard.
      token.byte = p[at + 1];
      at += 2;
    } else if (c == '?') {
      token.kind = Kind::AnyByte;
      ++at;
    } else if (c == '[') {
      ++at;
      std::bitset<256> set;
      token.kind = Kind::Class;
      if (std::optional<std::string> error = read_class(p, at, token, set)) return error;
      token.set = static_cast<std::uint16_t>(pattern.classes.size());
      pattern.classes.push_back(set);
    } else if (c == '*') {
      std::size_t end = at;
      while (end < p.size() && p[end] == '*') ++end;
      const bool after_slash = at == 0 || p[at - 1] == '/';
      const bool before_slash = end == p.size() || p[end] == '/';
      if (end - at >= 2 && after_slash && before_slash) {
        token.kind = end == p.size() ? Kind::AnyAll : Kind::AnyDirs;
        at = end == p.size() ? end : end + 1;  // "**/" takes its slash along
      } else {
        token.kind = Kind::Star;
        at = end;
      }
    } else {
      token.byte = c;
      ++at;
    }
    pattern.tokens.push_back(token);
  }
  return std::nullopt;
}

// Reads the body of a pattern: a trailing "/" (folders only), whether a
// "/" anchors it, a leading "/" dropped.
std::optional<std::string> read_body(std::string_view body, IgnorePattern& pattern) {
  if (body.ends_with('/')) {
    pattern.folders_only = true;
    body.remove_suffix(1);
  }
  // Asked between the two slash removals: "build/" has lost its slash and matches a name at any
  // depth, while "/build" still shows the one that anchors it.
  pattern.name_only = body.find('/') == std::string_view::npos;
  if (body.starts_with('/')) body.remove_prefix(1);
  std::optional<std::string> error = tokenize(body, pattern);
  bool literal = true;
  for (const GlobToken& token : pattern.tokens) literal = literal && token.kind == Kind::Literal;
  // No tokens at all also counts as literal, as for the body "/"; both parsers drop such a pattern
  // by its empty token list.
  if (literal && !error) {
    pattern.is_literal = true;
    for (const GlobToken& token : pattern.tokens) pattern.literal += token.byte;
  }
  return error;
}

// Tests one byte against a one-byte token. "/" is refused before the set is asked, since a negated
// class such as "[!a]" would otherwise accept it and cross into another folder.
bool byte_fits(const IgnorePattern& pattern, const GlobToken& token, char c) {
  switch (token.kind) {
    case Kind::Literal: return c == token.byte;
    case Kind::AnyByte: return c != '/';
    case Kind::Class:
      return c != '/' && pattern.classes[token.set].test(static_cast<unsigned char>(c)) != token.negated;
    default: return false;
  }
}

// Matches the tokens from `i` against the text from `j`. States reached
// through stars are remembered, so no pattern makes the match exponential.
class Matcher {
 public:
  // Pattern and text are held by reference and view, so both must outlive the matcher.
  Matcher(const IgnorePattern& pattern, std::string_view text) : p_(pattern), text_(text) {}

  bool run() { return match(0, 0); }

 private:
  // One-byte tokens are consumed in the loop; recursion starts only at a Star or AnyDirs. AnyAll
  // can accept at once because tokenize makes it only from stars that end the pattern.
  bool match(std::size_t i, std::size_t j) {
    const std::vector<GlobToken>& tokens = p_.tokens;
    while (i < tokens.size()) {
      const GlobToken& token = tokens[i];
      switch (token.kind) {
        case Kind::Literal:
        case Kind::AnyByte:
        case Kind::Class:
          if (j >= text_.size() || !byte_fits(p_, token, text_[j])) return false;
          ++i;
          ++j;
          continue;
        case Kind::AnyAll:
          return true;
        case Kind::Star:
        case Kind::AnyDirs:
          return remembered(i, j);
      }
    }
    // The text must be used up together with the tokens; a match of its beginning is not enough.
    return j == text_.size();
  }

  // The table has a row per token and a column per text position, one more than the text's length
  // because a star can be reached at its end. It is sized once, so `slot` stays valid while expand
  // recurses and comes back here for later tokens.
  bool remembered(std::size_t i, std::size_t j) {
    const std::size_t width = text_.size() + 1;
    if (memo_.empty()) memo_.assign((p_.tokens.size() + 1) * width, 0);
    std::uint8_t& slot = memo_[i * width + j];
    if (slot == 0) slot = expand(i, j) ? 2 : 1;
    return slot == 2;
  }

  bool expand(std::size_t i, std::size_t j) {
    if (p_.tokens[i].kind == Kind::Star) {
      for (std::size_t k = j;; ++k) {
        if (match(i + 1, k)) return true;
        if (k == text_.size() || text_[k] == '/') return false;
      }
    }
    if (match(i + 1, j)) return true;  // "**/" standing for no folder at all
    for (std::size_t k = j; k < text_.size(); ++k) {
      if (text_[k] == '/' && match(i + 1, k + 1)) return true;
    }
    return false;
  }

  const IgnorePattern& p_;
  std::string_view text_;
  std::vector<std::uint8_t> memo_;  // 0 unknown, 1 no, 2 yes
};

// git's rule: trailing spaces go unless a backslash escapes them.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  std::optional<std::size_t> last_space;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!last_space) last_space = i;
    } else if (line[i] == '\\') {
      ++i;
      if (i >= line.size()) return line;
      last_space.reset();
    } else {
      last_space.reset();
    }
  }
  if (last_space) keep = *last_space;
  return line.substr(0, keep);
}

}  // namespace

sorvani::Result<std::optional<IgnorePattern>> parse_glob(std::string_view text) {
  if (text.empty()) return std::optional<IgnorePattern>();
  IgnorePattern pattern;
  if (std::optional<std::string> error = read_body(text, pattern)) return sorvani::fail(*error);
  // "/" comes down to nothing once its slash is taken as the folder mark, and gives no pattern,
  // like empty text.
  if (pattern.tokens.empty()) return std::optional<IgnorePattern>();
  return std::optional<IgnorePattern>(std::move(pattern));
}

bool glob_matches(const IgnorePattern& pattern, std::string_view relative_path, bool is_folder) {
  if (pattern.never_matches || (pattern.folders_only && !is_folder)) return false;
  std::string_view text = relative_path;
  // For "src/out.o" a pattern without a slash is compared with "out.o".
  if (pattern.name_only) {
    const std::size_t slash = text.rfind('/');
    if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  }
  if (pattern.is_literal) return text == pattern.literal;
  return Matcher(pattern, text).run();
}

// Goes from the last line back, so after "*.log" and "!keep.log" the path "keep.log" meets the
// second first and is kept.
Verdict IgnoreRules::decide(std::string_view relative_path, bool is_folder) const {
  for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
    if (glob_matches(*it, relative_path, is_folder)) {
      return it->negated ? Verdict::Keep : Verdict::Ignore;
    }
  }
  return Verdict::None;
}

IgnoreRules parse_ignore_file(std::string_view contents) {
  IgnoreRules rules;
  if (contents.starts_with("\xEF\xBB\xBF")) contents.remove_prefix(3);
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = contents.substr(start, end - start);
    start = end + 1;
    // Must come before the space trimming, which would otherwise see the carriage return as the
    // line's last byte and keep the spaces before it.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    line = trim_trailing_spaces(line);
    IgnorePattern pattern;
    if (line.starts_with('!')) {
      pattern.negated = true;
      line.remove_prefix(1);
    }
    // Empty here means a line of spaces or a lone "!".
    if (line.empty()) continue;
    if (read_body(line, pattern)) pattern.never_matches = true;
    // An error in the first token also leaves the list empty, so the flag is asked as well; that
    // pattern is stored but decides nothing.
    if (pattern.tokens.empty() && !pattern.never_matches) continue;
    rules.patterns.push_back(std::move(pattern));
  }
  return rules;
}

}  // namespace ruvo::corpus
