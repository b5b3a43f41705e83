#pragma once
// UTF-8 validity, kept here until the text layer is shared by the studio.

#include <string_view>

namespace sorvani::studio {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace sorvani::studio
