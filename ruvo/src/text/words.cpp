/*
 * Cuts text into lower-case ASCII words, reduces plurals to a simple stem and tells stop words
 * apart. for_each_word does the splitting and hands each stemmed word to a callback, and
 * lowercase_split_camel collects them in a vector. The stop word set holds stems as well, so words
 * from either can be passed straight to is_stop_word.
 */
#include "text/words.h"

#include <string_view>
#include <unordered_set>

#include "base/text/text.h"

namespace ruvo::text {
namespace {

// English function words, words common in papers and documentation, and
// keywords and type names of programming languages. "where" is listed twice.
constexpr std::string_view kStopWordList =
    "a an the of and or for to in on at by with from as is are be this that these those its it "
    "into over under about between within without via using use based toward towards new study "
    "studies approach approaches method methods paper papers work works analysis general all any "
    "both each every few more most other such only own same so than too very can will just should "
    "now here there when where why how what which who whom whose not no nor but then because until "
    "also one two three first second may might must shall would could do does did done has have "
    "had having was were been being we you he she they them their our your his her him me my us "
    "out up down off again further once get got make made see seen given give take thing things way "
    "ways mean means like well even still yet fn let mut pub mod impl self super crate struct enum "
    "trait type where return if else while loop match true false none null nil def class import pass "
    "lambda yield async await const var val function void int str bool float char byte usize isize "
    "u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 vec option some ok err box dyn ref static extern unsafe "
    "move";

// The stem rules of stem_word, applied to the piece itself.
void stem_in_place(std::string& piece) {
  const std::size_t length = piece.size();
  if (length <= 3) return;
  // The first rule that fits wins: "studies" becomes "study" and "classes" becomes "class". "ties"
  // is too short for the first rule and loses its "s" below.
  if (length >= 5 && piece.ends_with("ies")) {
    piece.resize(length - 3);
    piece += 'y';
  } else if (length >= 5 && piece.ends_with("sses")) {
    // The endings "ss", "us" and "is" are kept, so "class", "status" and "analysis" stay whole.
    piece.resize(length - 2);
  } else if (piece.back() == 's' && !piece.ends_with("ss") && !piece.ends_with("us") &&
             !piece.ends_with("is")) {
    piece.pop_back();
  }
}

// These tests know ASCII only, so an accented letter separates words like a space does.
bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Every listed word and the stem of each, so stemmed words can be asked.
const std::unordered_set<std::string>& stop_words() {
  // Built on the first call and shared afterwards; the language makes this initialization run once
  // even with several threads.
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> words;
    std::size_t start = 0;
    while (start < kStopWordList.size()) {
      std::size_t end = kStopWordList.find(' ', start);
      if (end == std::string_view::npos) end = kStopWordList.size();
      const std::string_view word = kStopWordList.substr(start, end - start);
      words.emplace(word);
      // Without the stem, "does" would be missed, since for_each_word delivers it as "doe".
      words.insert(stem_word(word));
      start = end + 1;
    }
    return words;
  }();
  return set;
}

}  // namespace

void for_each_word(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  std::string word;
  // False once `visit` wants no more words.
  auto finish_word = [&] {
    // Separators in a row leave the word empty, and no empty word reaches the callback.
    if (word.empty()) return true;
    stem_in_place(word);
    // The callback gets a view of a buffer that is cleared right after, so it must copy what it
    // wants to keep.
    const bool more = visit(word);
    word.clear();
    return more;
  };
  if (text.empty()) return;
  // A capital starts a new word after a lower-case letter or a digit, and
  // after a capital when a lower-case letter follows it ("HTMLParser").
  char32_t previous = 0;
  std::size_t at = 0;
  char32_t current = sorvani::text::next_code_point(text, at);
  while (true) {
    const bool has_next = at < text.size();
    // The loop reads one code point ahead, so at already stands behind next, not behind current.
    const char32_t next = has_next ? sorvani::text::next_code_point(text, at) : 0;
    if (is_upper(current)) {
      // In "HTMLParser" the P follows a capital and precedes "a", so "html" ends there and
      // "parser" begins. A digit does not start a word: "utf8Text" gives "utf8" and "text".
      const bool boundary = is_lower(previous) || is_digit(previous) ||
                            (is_upper(previous) && is_lower(next));
      if (boundary && !finish_word()) return;
      word += static_cast<char>(current - 'A' + 'a');
    } else if (is_lower(current) || is_digit(current)) {
      word += static_cast<char>(current);
    } else if (!finish_word()) {
      return;
    }
    if (!has_next) break;
    previous = current;
    current = next;
  }
  // The last word has no separator after it and would be lost without this call.
  finish_word();
}

std::vector<std::string> lowercase_split_camel(std::string_view text) {
  std::vector<std::string> words;
  for_each_word(text, [&](std::string_view word) {
    words.emplace_back(word);
    return true;
  });
  return words;
}

std::string stem_word(std::string_view piece) {
  std::string stem(piece);
  stem_in_place(stem);
  return stem;
}

bool is_stop_word(std::string_view word) {
  // The comparison is exact, so the word must already be in lower case.
  return stop_words().contains(std::string(word));
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < n && at < text.size(); ++taken) {
    // Stepping by code points keeps the cut from falling inside a multi-byte character. A text
    // shorter than n comes back whole.
    sorvani::text::next_code_point(text, at);
  }
  return std::string(text.substr(0, at));
}

}  // namespace ruvo::text
