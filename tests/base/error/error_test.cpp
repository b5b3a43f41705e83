/*
 * Pins how an error and its causes turn into text, and what happens to the message, value and kind
 * as callers add context on the way up.
 */
#include "base/error/error.h"

#include <gtest/gtest.h>

namespace sorvani {
namespace {

TEST(Error, RendersOneLineAndReportForms) {
  struct Case {
    Error error;
    std::string one_line;
    std::string report;
  };
  // With no cause both forms are the message alone. One cause is indented without a number; two
  // are numbered from 0, outermost first, so "middle" is 0 and "inner" is 1.
  const Case cases[] = {
      {Error("no project open"), "no project open", "no project open"},
      {Error("session.json: bad", {"missing field `name`"}),
       "session.json: bad: missing field `name`",
       "session.json: bad\n\nCaused by:\n    missing field `name`"},
      {Error("outer", {"middle", "inner"}), "outer: middle: inner",
       "outer\n\nCaused by:\n    0: middle\n    1: inner"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.one_line(), c.one_line);
    EXPECT_EQ(c.error.report(), c.report);
  }
  // The line form is the report with "Error: " in front and one newline at the end.
  EXPECT_EQ(error_report_line(Error("x", {"y"})), "Error: x\n\nCaused by:\n    y\n");
}

TEST(Error, ContextWrapsOutermostFirst) {
  Result<int> inner = fail("permission denied (os error 13)");
  Result<int> wrapped = std::move(inner).context("cannot read studio.json");
  ASSERT_FALSE(wrapped.ok());
  // Each context goes in front of what is there, so the latest caller reads first and the system's
  // failure last.
  Result<int> twice = std::move(wrapped).context("studio start failed");
  EXPECT_EQ(twice.error().one_line(),
            "studio start failed: cannot read studio.json: "
            "permission denied (os error 13)");
  // On success the context text is dropped and the value or ok status passes through.
  Result<int> good = 7;
  EXPECT_EQ(std::move(good).context("unused").value(), 7);
  Status done;
  EXPECT_TRUE(std::move(done).context("unused").ok());
}

// A kind said where the failure arose survives the context callers add on
// the way up; or_kind fills in only a kind nobody said.
TEST(Error, KindSurvivesContextAndOrKindFillsOnlyTheUnsaid) {
  Result<int> refused = fail(ErrorKind::refused, "the span is empty");
  EXPECT_EQ(std::move(refused).context("printing").error().kind, ErrorKind::refused);
  EXPECT_EQ(fail(ErrorKind::not_found, "x").or_kind(ErrorKind::conflict).kind, ErrorKind::not_found);
  EXPECT_EQ(fail("x").or_kind(ErrorKind::conflict).kind, ErrorKind::conflict);
  // A plain fail starts as unspecified, which is why or_kind could set conflict just above.
  EXPECT_EQ(fail("x").kind, ErrorKind::unspecified);
}

}  // namespace
}  // namespace sorvani
