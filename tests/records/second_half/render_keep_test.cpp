/*
 * Reads the choice of which bounces to keep, first as a body of its own and then as a member of a
 * small render body declared here. The descriptor for that body must come before the cases that
 * read through it.
 */
#include "records/render_keep.h"

#include <gtest/gtest.h>

#include "base/json/body.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

struct RenderBody {
  BounceKeep keep = BounceKeep::master;
};

}  // namespace
}  // namespace sorvani

namespace sorvani::json {
// Stands in the json namespace because a specialization must be declared in a namespace enclosing
// its template.
template <>
struct Record<RenderBody> {
  static constexpr std::string_view name = "RenderBody";
  static constexpr auto fields = std::tuple{field("keep", &RenderBody::keep)};
};
}  // namespace sorvani::json

namespace sorvani {
namespace {

using testing::outcome;

TEST(BounceKeepForm, ReadsTheThreeWords) {
  struct Case {
    std::string text;
    BounceKeep keep;
  };
  for (const Case& c : std::vector<Case>{
           {R"("master")", BounceKeep::master},
           {R"("buses")", BounceKeep::buses},
           {R"("all")", BounceKeep::all},
           {R"("\u0061ll")", BounceKeep::all},
           {R"( {"buses": null} )", BounceKeep::buses},
       }) {
    auto keep = read_bounce_keep_body(c.text);
    ASSERT_TRUE(keep.ok()) << c.text << ": " << outcome(keep);
    EXPECT_EQ(keep.value(), c.keep) << c.text;
  }
}

// Refusals of the bounce choice alone and inside the render body: the cases
// under cases/bounce-keep-body and cases/render-body.
SORVANI_TEXT_CASES(BounceKeepRefusals, "tests/records/second_half/cases/bounce-keep-body",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, read_bounce_keep_body); });

SORVANI_TEXT_CASES(RenderBodyRefusals, "tests/records/second_half/cases/render-body", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return json::read_json_body<RenderBody>(text); });
});

}  // namespace
}  // namespace sorvani
