// The lexer's tokens and refusals: the case files under cases/ hold program
// texts and the token lists (or the error) they lex to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "lang/lexer/forms.h"
#include "lang/lexer/lexer.h"
#include "support/text_cases.h"

namespace sorvani::lexer {
namespace {

const Keywords& test_keywords() {
  static const Keywords words = {"floor", "seek", "to"};
  return words;
}

const char* kind_word(TokenKind kind) {
  switch (kind) {
    case TokenKind::ident: return "ident";
    case TokenKind::keyword: return "keyword";
    case TokenKind::number: return "number";
    case TokenKind::str: return "string";
    case TokenKind::symbol: return "symbol";
    case TokenKind::end: return "end";
  }
  return "?";
}

// One line per token: "<line>:<column> <kind> <quoted text>", then for a
// number " = <value>" and " # <resolution>" when one was written.
std::string token_lines(std::string_view text) {
  const Lexed lexed = lex(text, test_keywords());
  if (lexed.error) return "error at line " + std::to_string(lexed.error->line) + ": " + lexed.error->message + "\n";
  std::string out;
  for (const Token& t : lexed.tokens) {
    out += std::to_string(t.line) + ":" + std::to_string(t.column) + " " + kind_word(t.kind) + " " +
           quoted_text(t.text);
    if (t.number) out += " = " + number_text(*t.number);
    if (t.resolution) out += " # " + number_text(*t.resolution);
    out += "\n";
  }
  return out;
}

SORVANI_TEXT_CASES(LexerCases, "tests/lang/lexer/cases", [](const testing::TextCase& c) {
  return testing::Outputs{{"tokens", token_lines(c.text("input"))}};
});

// Bytes a case file cannot hold readably.
TEST(LexerBytes, NulAndIllFormedUtf8AreUnexpectedCharacters) {
  EXPECT_EQ(token_lines(std::string("a\0b", 3)), "error at line 1: unexpected character '\\0'\n");
  EXPECT_EQ(token_lines("x\n\xff"), "error at line 2: unexpected character '\xEF\xBF\xBD'\n");
  // Inside a string an ill-formed byte is kept as a replacement character.
  EXPECT_EQ(token_lines("\"a\xc3\""), "1:1 string \"a\xEF\xBF\xBD\"\n1:5 end \"\"\n");
}

TEST(LexerBytes, LongInputLexesInOnePass) {
  std::string text(10'000'000, 'a');
  const Lexed one = lex(text, test_keywords());
  ASSERT_FALSE(one.error);
  ASSERT_EQ(one.tokens.size(), 2u);
  EXPECT_EQ(one.tokens[1].column, 10'000'001u);
  std::string numbers;
  for (int i = 0; i < 100000; ++i) numbers += "1e999 -0 ";
  const Lexed many = lex(numbers, test_keywords());
  ASSERT_FALSE(many.error);
  EXPECT_EQ(many.tokens.size(), 200001u);
  EXPECT_TRUE(std::isinf(*many.tokens[0].number));
  EXPECT_TRUE(std::signbit(*many.tokens[1].number));
}

}  // namespace
}  // namespace sorvani::lexer

namespace sorvani::lexer {
namespace {

TEST(ReportForms, AcceptanceAndTheJsonKeyOrder) {
  CheckReport report;
  settle(report);
  EXPECT_TRUE(report.accepted);
  report.diagnostics.push_back(diag_warning("rule:latency", "m", "r", 7));
  settle(report);
  EXPECT_TRUE(report.accepted) << "warnings alone leave a program accepted";
  report.diagnostics.push_back(diag_error("syntax", "bad", "fix", 3));
  report.declarations.push_back({"seek", "s", {}});
  settle(report);
  EXPECT_FALSE(report.accepted);
  EXPECT_EQ(write_json_reply(report),
            R"({"accepted":false,"diagnostics":[)"
            R"({"severity":"warning","rule":"rule:latency","message":"m","remedy":"r","line":7,"column":1},)"
            R"({"severity":"error","rule":"syntax","message":"bad","remedy":"fix","line":3,"column":1}],)"
            R"("declarations":[{"kind":"seek","name":"s","defaulted":[]}]})");
  const CheckReport failed = report_of_parse_failure(diag_hold_needs_length("give it bars", 4));
  EXPECT_FALSE(failed.accepted);
  EXPECT_EQ(failed.diagnostics.at(0).rule, "rule:hold");
  EXPECT_TRUE(failed.declarations.empty());
}

TEST(ReportForms, NumbersAndQuotedTexts) {
  EXPECT_EQ(fixed_text(0.65, 4), "0.6500");
  EXPECT_EQ(signed_fixed_text(5.5, 2), "+5.50");
  EXPECT_EQ(signed_fixed_text(-1, 2), "-1.00");
  EXPECT_EQ(fixed_text(0.125, 2), "0.12") << "an exact half goes to the even digit";
  EXPECT_EQ(quoted_text("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(rungs_to_reach(0.8, 0.5), 3u);
  EXPECT_EQ(rungs_to_reach(0.5, 0.1), 7u);
  EXPECT_EQ(rungs_to_reach(0.8, -0.5), 0u) << "a negative count is none";
}

// The limits under limits/: a case lists names (one a line) and the remedy
// list they make, or a program's size in bytes and its refusal.
SORVANI_TEXT_CASES(LanguageLimitCases, "tests/lang/lexer/limits", [](const testing::TextCase& c) {
  if (c.find("bytes"))
    return testing::Outputs{{"refusal", program_too_large(std::stoull(c.text("bytes"))) + "\n"}};
  const std::string listed = name_list(c.lines("names"));
  return testing::Outputs{{"list", listed.empty() ? listed : listed + "\n"}};
});

}  // namespace
}  // namespace sorvani::lexer
