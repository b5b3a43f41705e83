#include "studio/tags/words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "base/text/text.h"

namespace sorvani::tags {
namespace {

// Sorted byte-wise, so a binary search finds them.
constexpr std::array<std::string_view, 74> kStopWords = [] {
  std::array<std::string_view, 74> words{
      "a",     "an",    "the",   "this",   "that",   "these", "those",  "it",    "its",
      "of",    "in",    "on",    "at",     "to",     "for",   "with",   "and",   "or",
      "me",    "my",    "i",     "you",    "your",   "we",    "our",    "is",    "are",
      "was",   "be",    "can",   "could",  "please", "what",  "where",  "which", "how",
      "make",  "bit",   "part",  "thing",  "one",    "here",  "there",  "now",   "just",
      "some",  "all",   "about", "up",     "down",   "so",    "do",     "does",  "did",
      "should", "would", "will",  "from",  "into",   "out",   "than",   "then",  "too",
      "very",  "more",  "less",  "sound",  "sounds", "track", "song",   "stem",  "stems",
      "dry",   "wav"};
  std::sort(words.begin(), words.end());
  return words;
}();

bool ascii_word_byte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Most names and phrases are ASCII, whose full lower-case mapping is the
// ASCII one; ICU is asked only for the rest.
std::string lowered(std::string_view piece) {
  if (is_ascii(piece)) return text::ascii_lower(piece);
  return text::to_lower(piece);
}

void add_piece(std::string_view piece, std::vector<std::string>& words) {
  if (piece.empty()) return;
  std::string word = lowered(piece);
  if (word.empty() || is_stop_word(word)) return;
  words.push_back(singular_word(word));
}

}  // namespace

bool is_word_character(char32_t code_point) {
  if (code_point < 0x80) return ascii_word_byte(static_cast<unsigned char>(code_point));
  const auto c = static_cast<UChar32>(code_point);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_stop_word(std::string_view lowered_piece) {
  return std::binary_search(kStopWords.begin(), kStopWords.end(), lowered_piece);
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string singular_word(std::string_view word) {
  const bool plural = word.size() >= 4 && word.back() == 's' && word[word.size() - 2] != 's';
  return std::string(plural ? word.substr(0, word.size() - 1) : word);
}

std::string deposit_word(std::string_view word) { return singular_word(lowered(word)); }

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t piece_start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t here = at;
    const auto byte = static_cast<unsigned char>(text[at]);
    bool word_character;
    if (byte < 0x80) {
      word_character = ascii_word_byte(byte);
      ++at;
    } else {
      // An ill-formed sequence reads as U+FFFD, a symbol: it separates.
      word_character = is_word_character(text::next_code_point(text, at));
    }
    if (!word_character) {
      add_piece(text.substr(piece_start, here - piece_start), words);
      piece_start = at;
    }
  }
  add_piece(text.substr(piece_start), words);
  return words;
}

}  // namespace sorvani::tags
