#pragma once
// The one word rule of the tag graph: names, phrases and deposited words
// all pass through it, so 'Hats', 'hat' and 'the hats' meet as 'hat'.

#include <string>
#include <string_view>
#include <vector>

namespace sorvani::tags {

// The words of a text, in order, repeats kept: runs of alphanumeric
// characters (Unicode's Alphabetic property or a number: Nd, Nl, No),
// lower-cased by the full mapping of the root locale, stop words dropped,
// each made singular. 'The Hi-Hats' gives hi, hat; "it's" gives s.
std::vector<std::string> words_of(std::string_view text);

// Drops one final "s" from a word of at least four bytes that does not end
// in "ss": drums -> drum, bass and bus stay, chorus -> choru.
std::string singular_word(std::string_view word);

// A deposited word as the merge compares it: lower-cased and singular, not
// split and not checked against the stop words.
std::string deposit_word(std::string_view word);

// Whether a character belongs to a word rather than separating words.
bool is_word_character(char32_t code_point);

// Whether a lower-cased piece is one of the words that never count.
bool is_stop_word(std::string_view lowered);

// True when the text is made only of the digits 0 to 9 (and not empty).
bool all_digits(std::string_view text);

}  // namespace sorvani::tags
