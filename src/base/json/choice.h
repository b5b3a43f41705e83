#pragma once
// Readers of a name out of a fixed list: the tag of a tagged record (a
// "variant identifier") and a word choice. Each gives the name's position.

#include <span>
#include <string_view>

#include "base/json/reader.h"

namespace sorvani::json {

// A tag: text only when read from text or a value tree; a buffered value
// also takes the position as a whole number.
bool read_identifier(TextReader& r, std::span<const std::string_view> names,
                     int& index);
bool read_identifier(const ContentReader& c, const Content& v,
                     std::span<const std::string_view> names, int& index);

// A word choice: the word as a string, or {"word": null}.
bool read_word(TextReader& r, std::span<const std::string_view> names, int& index);
bool read_word(const ContentReader& c, const Content& v,
               std::span<const std::string_view> names, int& index);

}  // namespace sorvani::json
