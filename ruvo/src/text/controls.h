#pragma once
// Names from outside (file names, headings, a model's words) shown where a
// control character would do harm: on a terminal, where ESC sequences move
// the cursor or rewrite what was printed, and in line-based texts such as
// comments, where a line feed would start a new line.

#include <string>
#include <string_view>

namespace ruvo::text {

// The text with every control character written as "\x" and two
// lower-case hex digits of its code point: C0 (U+0000 to U+001F, the line
// feed and the tab included), DEL (U+007F) and C1 (U+0080 to U+009F, which
// some terminals take as commands too). Everything else is kept byte for
// byte, so a text without control characters comes back unchanged.
std::string escape_controls(std::string_view text);

}  // namespace ruvo::text
