#pragma once
// Regular expressions (ECMAScript, as std::regex reads them) for tests that
// mask times and ports in a text or pick numbers out of a report. They are
// compiled here once: <regex>'s templates cost each test unit that used
// them about three CPU seconds to compile.

#include <optional>
#include <string>
#include <vector>

namespace sorvani::testing {

// `text` with every match of `pattern` replaced by `format` (in which $1 and
// $& stand for a group and the whole match).
std::string replace_matches(const std::string& text, const std::string& pattern,
                            const std::string& format);

// The first match of `pattern` in `text`: the whole match, then each group
// (empty when it took no part). Nothing when `pattern` does not occur.
std::optional<std::vector<std::string>> search_match(const std::string& text,
                                                     const std::string& pattern);

// The same when `pattern` matches the whole of `text`.
std::optional<std::vector<std::string>> whole_match(const std::string& text,
                                                    const std::string& pattern);

}  // namespace sorvani::testing
