#pragma once
// Regular expressions where a fixed pattern decides what a text holds:
// PCRE2 over UTF-8 with Unicode classes (\s, \w and \b follow Unicode),
// leftmost-first matches, "$" matching only before a line feed or at the
// end, "^" under (?m) also after a final line feed, and a limit on the work
// of every match so that no input can make a search run away.
//
// Subjects that are not valid UTF-8 are searched in their lossy form
// (sorvani::text::lossy_utf8); offsets then refer to that form.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace sorvani::regex {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
};

struct Match {
  Span whole;
  // One entry per capture group, counted from 1; empty when the group took
  // no part in the match.
  std::vector<std::optional<Span>> groups;

  // The text of group `n` (0: the whole match); empty when it took no part.
  std::string_view group(std::string_view subject, std::size_t n) const;
};

class Pattern {
 public:
  // Fails with PCRE2's message and the offset of the fault.
  static Result<Pattern> compile(std::string_view pattern);

  // For patterns written into the program: a pattern that does not compile
  // is a fault of the program and ends it with the message.
  static Pattern fixed(std::string_view pattern);

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  // The leftmost match at or after byte `from`; none when there is none or
  // when the search ran into the work limit.
  std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;

  // Every match, left to right, without overlap; an empty match moves the
  // next search on by one character.
  std::vector<Match> find_all(std::string_view subject) const;

  // Every match replaced by `replacement`, in which "$1" (or "${1}") stands
  // for a group's text (empty when the group took no part) and "$$" for a
  // dollar sign.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

  const std::string& source() const { return source_; }

 private:
  struct Compiled;
  explicit Pattern(std::string source, std::unique_ptr<Compiled> compiled);

  std::string source_;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace sorvani::regex
