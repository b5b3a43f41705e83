// The word rule from its table of texts, and against Python's own Unicode
// tables over every code point.

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/text.h"
#include "studio/tags/words.h"
#include "support/programs.h"
#include "support/text_cases.h"

namespace sorvani::tags {
namespace {

std::string joined_words(const std::vector<std::string>& words) {
  if (words.empty()) return "(none)";
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " | ") + word;
  return out;
}

// input: one text a line. words: the words of each, " | " between them.
SORVANI_TEXT_CASES(TagWords, "tests/studio/tags/cases/words",
                   [](const sorvani::testing::TextCase& c) {
                     std::string out;
                     for (const std::string& line : c.lines("texts")) {
                       out += joined_words(words_of(line)) + "\n";
                     }
                     return sorvani::testing::Outputs{{"words", out}};
                   });

TEST(TagSingularWord, AppliedTwiceIsAppliedOnce) {
  for (const char* word : {"drums", "hatss", "bus", "chorus", "ssss", "keys", "s", ""}) {
    EXPECT_EQ(singular_word(singular_word(word)), singular_word(word)) << word;
  }
}

// What Python says of one code point: assigned (not Cn), its category, and
// for alphanumeric ones the lower-case form of "x<c>x".
struct PythonChar {
  std::string category;
  bool alnum = false;
  std::string lowered;  // of "x" + c + "x"
};

std::map<char32_t, PythonChar> python_tables(std::string& version) {
  const std::string script = R"(
import sys, unicodedata
out = [unicodedata.unidata_version]
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF: continue
    c = chr(cp)
    cat = unicodedata.category(c)
    if cat == 'Cn': continue
    if c.isalnum():
        out.append('%x %s 1 %s' % (cp, cat, ('x' + c + 'x').lower().encode('utf-8').hex()))
    else:
        out.append('%x %s 0' % (cp, cat))
sys.stdout.write('\n'.join(out) + '\n')
)";
  const auto python = sorvani::testing::run_program_output({"/usr/bin/python3", "-c", script});
  EXPECT_EQ(python.status, 0) << python.err;
  std::istringstream lines(python.out);
  std::getline(lines, version);
  std::map<char32_t, PythonChar> table;
  std::string hex, category, alnum, lowered_hex;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    fields >> hex >> category >> alnum;
    PythonChar entry{category, alnum == "1", ""};
    if (entry.alnum) {
      fields >> lowered_hex;
      for (std::size_t i = 0; i + 1 < lowered_hex.size(); i += 2) {
        entry.lowered.push_back(static_cast<char>(std::stoi(lowered_hex.substr(i, 2), nullptr, 16)));
      }
    }
    table.emplace(static_cast<char32_t>(std::stoul(hex, nullptr, 16)), std::move(entry));
  }
  return table;
}

const char* icu_category(char32_t c) {
  static const char* const names[] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
      "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf"};
  return names[u_charType(static_cast<UChar32>(c))];
}

// Every code point, as the middle of "x<c>x": a word character joins the
// x's into one word, lower-cased as Python lower-cases it; any other
// character splits them. Two kinds of difference are known and listed:
//  - the rule's own: Unicode's Alphabetic property takes in marks and
//    symbols that are not letters (Other_Alphabetic: vowel signs and
//    other combining marks, Mn and Mc, and the circled letters, So; 1,409
//    of them in Unicode 15.0), where Python's isalnum asks for a letter or
//    number category;
//  - the Unicode versions: Debian's Python 3.11 has the tables of Unicode
//    14.0 and ICU 72 those of 15.0, which assigned 4,489 new characters:
//    Kawi (U+11F00-11F59), Nag Mundari (U+1E4D0-1E4F9), the Kaktovik
//    numerals (U+1D2C0-1D2D3), Cyrillic Extended-D (U+1E030-1E08F), CJK
//    Extension H (U+31350-323AF) and U+2B739, Arabic Extended-C
//    (U+10EFD-10EFF), Devanagari Extended-A (U+11B00-11B09), the Egyptian
//    hieroglyph format controls (U+1342F-13455), a few in Kannada (U+0CF3),
//    Lao (U+0ECE), Khojki (U+1123F-11241), Kana Extended-A and Small Kana
//    (U+1B132, U+1B155), Latin Extended-G (U+1DF25-1DF2A) and the emoji
//    blocks. A code point one side has not assigned yet is passed over;
//    every other one must agree.
TEST(TagWordsAgainstPython, EveryCodePointSplitsAndLowersAsPythonDoes) {
  std::string python_version;
  const std::map<char32_t, PythonChar> python = python_tables(python_version);
  ASSERT_FALSE(python.empty());
  std::size_t version_differences = 0;
  std::size_t other_alphabetic = 0;
  std::size_t compared = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto found = python.find(c);
    const std::string python_category = found == python.end() ? "Cn" : found->second.category;
    if (python_category != icu_category(c)) {
      // Only a character one side does not know yet may differ.
      EXPECT_TRUE(python_category == "Cn" || std::string(icu_category(c)) == "Cn")
          << std::hex << "U+" << static_cast<std::uint32_t>(c);
      ++version_differences;
      continue;
    }
    const bool python_alnum = found != python.end() && found->second.alnum;
    std::string text = "x";
    text::append_code_point(text, c);
    text += "x";
    const std::vector<std::string> words = words_of(text);
    const bool ours = words.size() == 1;
    ++compared;
    if (ours && !python_alnum) {
      const std::string category = icu_category(c);
      EXPECT_TRUE(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) &&
                  (category == "Mn" || category == "Mc" || category == "So"))
          << std::hex << "U+" << static_cast<std::uint32_t>(c);
      ++other_alphabetic;
      continue;
    }
    ASSERT_EQ(ours, python_alnum) << std::hex << "U+" << static_cast<std::uint32_t>(c);
    if (ours) {
      EXPECT_EQ(words[0], singular_word(found->second.lowered))
          << std::hex << "U+" << static_cast<std::uint32_t>(c);
    } else {
      EXPECT_EQ(joined_words(words), "x | x") << std::hex << "U+" << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_GT(compared, 250000u);
  EXPECT_GT(other_alphabetic, 0u);
  const std::string icu_version = U_UNICODE_VERSION;
  if (python_version.starts_with(icu_version + ".") || python_version == icu_version) {
    EXPECT_EQ(version_differences, 0u);
  } else if (python_version == "14.0.0" && icu_version == "15.0") {
    EXPECT_EQ(version_differences, 4489u);
  }
}

}  // namespace
}  // namespace sorvani::tags
