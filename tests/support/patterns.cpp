/*
 * Wraps std::regex behind plain strings and vectors; each call compiles its pattern anew, and a
 * malformed one throws std::regex_error.
 */
#include "support/patterns.h"

#include <regex>

namespace sorvani::testing {
namespace {

std::vector<std::string> groups_of(const std::smatch& match) {
  std::vector<std::string> groups;
  groups.reserve(match.size());
  // A group that took no part still gets its slot, so indexes match group numbers: "(a)|(b)" on
  // "b" gives "b", "", "b".
  for (const auto& group : match) groups.push_back(group.str());
  return groups;
}

}  // namespace

std::string replace_matches(const std::string& text, const std::string& pattern,
                            const std::string& format) {
  return std::regex_replace(text, std::regex(pattern), format);
}

std::optional<std::vector<std::string>> search_match(const std::string& text,
                                                     const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return std::nullopt;
  return groups_of(match);
}

std::optional<std::vector<std::string>> whole_match(const std::string& text,
                                                    const std::string& pattern) {
  std::smatch match;
  // Unlike the search, "[0-9]+" gives nothing here for "12 ms".
  if (!std::regex_match(text, match, std::regex(pattern))) return std::nullopt;
  return groups_of(match);
}

}  // namespace sorvani::testing
