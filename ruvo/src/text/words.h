#pragma once
// One notion of a word for every comparison of texts in ruvo: camel-case
// boundaries split, ASCII lower-cased, runs of ASCII letters and digits, a
// light plural stemmer; and the stop words the generators pass over.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::text {

// The words of a text in order, repetitions kept. "parseXMLResponse2Json"
// gives parse, xml, response2, json; "src/engine.rs" gives src, engine, rs;
// every character outside ASCII separates.
std::vector<std::string> lowercase_split_camel(std::string_view text);

// The same words handed to `visit` one by one (the view lasts for the call
// only), until `visit` answers false; no list is built.
void for_each_word(std::string_view text, const std::function<bool(std::string_view)>& visit);

// The stem of one lower-case piece of ASCII letters and digits: "ies" to
// "y" and "sses" to "ss" from five bytes, a final "s" dropped from four
// bytes unless the piece ends in "ss", "us" or "is".
std::string stem_word(std::string_view piece);

// Whether a word made by lowercase_split_camel is a stop word (compared
// byte for byte).
bool is_stop_word(std::string_view word);

// The first `n` characters (code points) of the text, or all of it.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace ruvo::text
