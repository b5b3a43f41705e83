#pragma once
// The text of keys.env: read into names and values, and written again with
// one variable's line replaced or removed. Text only; the file is the
// keys' store's (keys.h), the table the assistant's.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvani::assist {

inline constexpr std::string_view kNotAnApiKey =
    "that does not look like an API key (it has spaces, quotes or is very long)";

// NAME=value lines: trimmed, "#" comments and blank lines skipped, an
// "export " prefix dropped, the name trimmed, the value trimmed and
// stripped of quotes at both ends, empty values and lines without "="
// skipped; a later name replaces an earlier.
std::map<std::string, std::string> parse_keys_env(std::string_view text);

// At most 400 bytes, no white space, no control character, no quote.
bool looks_like_api_key(std::string_view key);

// The lines of a keys.env text, without their line endings, except those
// that assign `variable` (optionally after "export ", white space around
// the name ignored).
std::vector<std::string> keys_env_without_key(std::string_view text, std::string_view variable);

// The file's text with every line assigning `variable` left out, then
// `variable=key` when a key is given; lines joined by "\n", a final "\n"
// unless empty.
std::string keys_env_with_key(std::string_view old_text, std::string_view variable,
                              const std::optional<std::string>& key);

}  // namespace sorvani::assist
