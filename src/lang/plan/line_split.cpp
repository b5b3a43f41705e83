/*
 * Cuts a line into views of the caller's own characters, by white space or by a separator outside
 * quotes, and joins words into a new string; the text must outlive the pieces.
 */
#include "lang/plan/line_split.h"

#include <cstddef>
#include <string>

#include "base/text/text.h"

namespace sorvani::plan {

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    // The reader moves `at` past the character, so its first byte is kept here: a white space of
    // several bytes must not end up in the word before it.
    const std::size_t here = at;
    const char32_t c = text::next_code_point(text, at);
    const bool space = text::is_white_space(c);
    if (space) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == separator && !quoted) {
      pieces.push_back(text::trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  pieces.push_back(text::trim(text.substr(start)));
  // Only the last piece goes when empty: "a;;b;" cut at ';' gives "a", "" and "b".
  if (pieces.back().empty()) pieces.pop_back();
  return pieces;
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace sorvani::plan
