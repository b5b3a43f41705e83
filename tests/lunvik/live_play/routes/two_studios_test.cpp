// Two studios in one process on 127.0.0.1: a master hosting "dusk" and a
// guest that joined with its invite (the whole join, the record long poll
// and the guest's set download run for real). What the master does must
// reach the guest's record and clock; what the guest proposes must reach
// both records, or be refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <variant>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "lunvik/live/record.h"
#include "lunvik/live_play/guest_tasks.h"
#include "lunvik/live_play/support/live_duo.h"

namespace sorvani::live_play {
namespace {

using sorvani::testing::live_call;
using sorvani::testing::live_clock;
using sorvani::testing::live_entries;
using sorvani::testing::live_status;
using sorvani::testing::LiveDuo;
using sorvani::testing::wait_until;

json::Value duo_test_json(const std::string& body) {
  json::TextReader reader(body);
  json::Value value;
  EXPECT_TRUE(reader.parse_value_as_written(value) && reader.finish()) << body;
  return value;
}

bool duo_test_caught_up(LiveDuo& duo) {
  return live_entries(duo.guest).size() == live_entries(duo.master).size();
}

TEST(LivePlayTwoStudios, APlayOnTheMasterReachesTheGuestsClock) {
  LiveDuo duo;
  ASSERT_EQ(live_call(duo.master, "POST", "/api/app/live/play", R"({"bar": 5})").status, 200);
  ASSERT_TRUE(wait_until([&] { return duo_test_caught_up(duo); })) << live_status(duo.guest);
  const std::vector<Entry> entries = live_entries(duo.guest);
  ASSERT_TRUE(std::holds_alternative<ActPlay>(entries.back().act));
  const live::PlayState clock = live::record_clock(entries);
  EXPECT_TRUE(clock.playing);
  EXPECT_EQ(clock.bar, 5.0);
  EXPECT_EQ(clock.since_ms, live::record_clock(live_entries(duo.master)).since_ms);
  // Both clocks are this machine's: the estimate is within its own error,
  // half the round trip, rounded up, and a millisecond each reading loses
  // to rounding (a 1 ms trip can read 2 ms off).
  const auto [offset, rtt] = live_clock(duo.guest);
  EXPECT_LE(std::llabs(offset), (rtt + 1) / 2 + 1) << offset << " " << rtt;
}

TEST(LivePlayTwoStudios, AGuestsProposalIsTakenOnBothSidesAndALateOneIsRefused) {
  LiveDuo duo;
  const sorvani::testing::HttpReply taken =
      live_call(duo.guest, "POST", "/api/app/live/propose", R"({"text": "at bar 30 { a: start at a.drop1 }\n"})");
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(duo_test_json(taken.body).find("seq")->as_unsigned(), live_entries(duo.master).size());
  ASSERT_TRUE(wait_until([&] { return duo_test_caught_up(duo); })) << live_status(duo.guest);
  for (sorvani::testing::TestStudio* studio : {&duo.master, &duo.guest}) {
    const Entry last = live_entries(*studio).back();
    EXPECT_EQ(last.by, "ana");
    ASSERT_TRUE(std::holds_alternative<ActMix>(last.act));
    EXPECT_EQ(std::get<ActMix>(last.act).text, "at bar 30 { a: start at a.drop1 }");
  }

  ASSERT_EQ(live_call(duo.master, "POST", "/api/app/live/play", R"({"bar": 40})").status, 200);
  ASSERT_TRUE(wait_until([&] { return duo_test_caught_up(duo); })) << live_status(duo.guest);
  const std::size_t before = live_entries(duo.master).size();
  const sorvani::testing::HttpReply late =
      live_call(duo.guest, "POST", "/api/app/live/propose", R"({"text": "at bar 9 { a: start at a.drop1 }"})");
  ASSERT_EQ(late.status, 409) << late.body;
  const json::Value refusal = duo_test_json(late.body).find("refusals")->as_array().front();
  EXPECT_EQ(refusal.find("rule")->as_string(), "rule:live-late");
  EXPECT_TRUE(refusal.find("message")->as_string().starts_with("this acts at bar 9.00, but the set is already at bar 38."))
      << refusal.find("message")->as_string();
  EXPECT_EQ(live_entries(duo.master).size(), before);
}

TEST(LivePlayTwoStudios, EndingOnTheMasterStopsTheGuestFollowing) {
  LiveDuo duo;
  // Ending answers the record request that waits at the master; a request
  // made afterwards would only be refused (401).
  ASSERT_TRUE(wait_until([&] { return duo.guest_waits_at_master(); }));
  const std::size_t held = live_entries(duo.guest).size();
  ASSERT_EQ(live_call(duo.master, "POST", "/api/app/live/end").status, 200);
  EXPECT_TRUE(wait_until([&] { return live_status(duo.guest) == kMasterEnded; }, 10))
      << live_status(duo.guest);
  EXPECT_EQ(live_entries(duo.guest).size(), held);
}

}  // namespace
}  // namespace sorvani::live_play
