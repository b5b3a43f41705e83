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
template <>
struct Record<RenderBody> {
  static constexpr std::string_view name = "RenderBody";
  static constexpr auto fields = std::tuple{field("keep", &RenderBody::keep)};
};
}  // namespace sorvani::json

namespace sorvani {
namespace {

using testing::expect_refused;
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

TEST(BounceKeepForm, Refusals) {
  const std::string list = ", expected one of `master`, `buses`, `all`";
  expect_refused(
      {
          {R"("Buses")", "unknown variant `Buses`" + list, R"("Buses")"},
          {R"("bus")", "unknown variant `bus`" + list, R"("bus")"},
          {"3", "expected value", "3"},
          {"true", "expected value", "t"},
          {"null", "expected value", "n"},
          {R"({"all": 1})", "all: invalid type: integer `1`, expected unit", "1"},
          {"{}", "expected value", "{}"},
          {R"({"all": null, "buses": null})", "expected value", R"({"all": null)"},
          {R"(["all"])", "expected value", "["},
      },
      read_bounce_keep_body);
  expect_refused(
      {
          {R"({"keep": "Buses"})", "keep: unknown variant `Buses`" + list, R"("Buses")"},
          {R"({"keep": 2})", "keep: expected value", "2"},
      },
      [](std::string_view text) { return json::read_json_body<RenderBody>(text); });
}

}  // namespace
}  // namespace sorvani
