/*
 * Checks the text helpers by comparing their results with literal expected values, mostly through
 * tables of cases local to one test. Many inputs are written as raw bytes or single UTF-16 units,
 * because the results hinge on where a sequence breaks off. The UTF-8 tests lean on each other:
 * code points read one at a time, their count and the text rebuilt from them must all agree with
 * what the lossy conversion gives. No test shares state with another, so they can run in any
 * order.
 */
#include "base/text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvani::text {
namespace {

// Lower-casing comes before separators are chosen, and a run of other characters gives one hyphen,
// none at either end: in "  Lead (Vox) #2 " the runs " (" and ") #" each become "-", giving
// "lead-vox-2". Umlauts and ß map to a base letter, while é, à, ñ and ø act as separators. When
// nothing is left, the slug is "track".
TEST(TextSlugify, NamesBecomeIdentifiers) {
  struct Case {
    std::string name;
    std::string slug;
  };
  const Case cases[] = {
      {"Kick Drum", "kick-drum"},
      {"  Lead (Vox) #2 ", "lead-vox-2"},
      {"Größe Über", "grose-uber"},
      {"ÄÖÜ", "aou"},
      {"Déjà vu", "d-j-vu"},
      {"MIX_01.wav", "mix-01-wav"},
      {"!abc!", "abc"},
      {"---", "track"},
      {"", "track"},
      {"İstanbul", "i-stanbul"},  // İ lower-cases to i and a combining dot
      {"ñø", "track"},
      {"a\xff" "b", "a-b"},  // a stray byte is a separator, never a letter
      {"ẞ", "s"},          // capital sharp s lower-cases to ß
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.name), c.slug) << c.name;
}

TEST(TextUtf8, ValidityChecks) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The last case passes its length, since a string built from the bare literal would end at the
  // NUL and never test it.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"Größe €  𝄞", true},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextUtf8, LossyReplacesEachIllFormedSubpart) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  EXPECT_EQ(lossy_utf8("Größe"), "Größe");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\uFFFD" "b");
  // A truncated three-byte sequence is one subpart; the byte after it stays.
  EXPECT_EQ(lossy_utf8("\xE2\x82" "x"), "\uFFFDx");
  // Bytes that can never start a sequence are replaced one by one.
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\uFFFD\uFFFD");
  // After ED only 80 to 9F may follow, so A0 does not extend it and each of the three bytes is
  // replaced alone.
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
}

TEST(TextUtf8, CodePointsReadAsLossyUtf8Counts) {
  const std::string text = "a\xC3\xA9\xFF\xE2\x82" "x\xF0\x9D\x84\x9E";
  std::u32string read;
  // The loop has no step of its own: next_code_point moves "at" forward, and must do so even on an
  // ill-formed byte or the loop would not end. Here 11 bytes give 6 code points.
  for (std::size_t at = 0; at < text.size();) read += next_code_point(text, at);
  EXPECT_EQ(read, U"a\u00E9\uFFFD\uFFFDx\U0001D11E");
  EXPECT_EQ(code_point_count(text), read.size());
  EXPECT_EQ(code_point_count("plain"), 5u);

  std::string written;
  for (char32_t c : read) append_code_point(written, c);
  // Compared with the lossy form, not with text, since the ill-formed bytes were already replaced
  // on reading.
  EXPECT_EQ(written, lossy_utf8(text));
}

TEST(TextUtf16, WellFormedUnitsBecomeUtf8AndLoneSurrogatesNone) {
  EXPECT_EQ(utf16_to_utf8(u"Kick"), "Kick");
  EXPECT_EQ(utf16_to_utf8(u""), "");
  EXPECT_EQ(utf16_to_utf8(u"\u00e9\U0001F3B9"), "\u00e9\U0001F3B9");
  const char16_t lone_high[] = {u'a', 0xd800, u'b'};
  const char16_t lone_low[] = {0xdc00, u'a'};
  const char16_t high_at_end[] = {u'a', 0xd83c};
  for (std::u16string_view units : {std::u16string_view(lone_high, 3),
                                    std::u16string_view(lone_low, 2),
                                    std::u16string_view(high_at_end, 2)}) {
    EXPECT_FALSE(utf16_to_utf8(units).has_value()) << units.size();
  }
}

TEST(TextLowercase, FullUnicodeMappingInRootLocale) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÄÖÜ", "äöü"},
      {"ΣΑΣ", "σας"},                    // a word's last Σ becomes final ς
      {"İ", "i\u0307"},                  // root locale, not Turkish
      {"I", "i"},                        // dotless ı only in a Turkish locale
      {"ÅNGSTRÖM", "ångström"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
  // Only A to Z change here; the bytes of Ä stay as they are.
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
}

TEST(TextWhiteSpace, UnicodeTrimming) {
  struct Case {
    std::string text;
    std::string trimmed, start_trimmed, end_trimmed;
  };
  const Case cases[] = {
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\r\n x \n", "x", "x \n", "\t\r\n x"},
      {"\u00A0\u2003wide\u3000", "wide", "wide\u3000", "\u00A0\u2003wide"},
      {"\u200Bzero-width", "\u200Bzero-width", "\u200Bzero-width", "\u200Bzero-width"},
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_start(c.text), c.start_trimmed) << c.text;
    EXPECT_EQ(trim_end(c.text), c.end_trimmed) << c.text;
  }
  EXPECT_TRUE(is_white_space(U'\u0085'));
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero width space is not white space
}

TEST(TextInList, ExactByteComparison) {
  const std::vector<std::string> list = {"Set A", "b"};
  EXPECT_TRUE(text_in_list("Set A", list));
  EXPECT_FALSE(text_in_list("set a", list));
  EXPECT_FALSE(text_in_list(" b", list));
  EXPECT_FALSE(text_in_list("x", {}));
}

TEST(TextCounted, TheNounIsSingularForOneAlone) {
  struct Case {
    std::uint64_t n;
    const char* one;
    const char* many;
    const char* text;
  } cases[] = {
      {1, "section", "", "1 section"},     {0, "section", "", "0 sections"},
      {2, "section", "", "2 sections"},    {1, "entry", "entries", "1 entry"},
      {11, "entry", "entries", "11 entries"}, {21, "bar", "", "21 bars"},
  };
  // An empty plural means the noun plus "s". Only 1 itself is singular, so 21 gives "21 bars".
  for (const Case& c : cases) EXPECT_EQ(counted(c.n, c.one, c.many), c.text) << c.text;
  EXPECT_EQ(noun_for(1.0, "bar"), "bar");
  EXPECT_EQ(noun_for(1.5, "bar"), "bars");
  // The sign does not matter: minus one is singular too, while fractions take the plural.
  EXPECT_EQ(noun_for(-1.0, "beat"), "beat");
  EXPECT_EQ(noun_for(0.25, "pass", "passes"), "passes");
}

}  // namespace
}  // namespace sorvani::text
