// Two studios in one process on 127.0.0.1: a master hosting "dusk" and a
// guest that joined with its invite (the whole join, the record long poll
// and the guest's set download run for real). What the master does must
// reach the guest's record and clock; what the guest proposes must reach
// both records, or be refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <variant>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "lunvik/live/record.h"
#include "lunvik/live_play/guest_tasks.h"
#include "lunvik/live_play/master_acts.h"
#include "lunvik/live_play/service.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/peer_auth.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_play/support/live_duo.h"
#include "support/temp_folder.h"

namespace sorvani::live_play {
namespace {

using sorvani::testing::live_call;
using sorvani::testing::live_clock;
using sorvani::testing::live_entries;
using sorvani::testing::live_status;
using sorvani::testing::LiveDuo;
using sorvani::testing::TestStudio;
using sorvani::testing::TestStudioOptions;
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

// The master revokes the guest while its record request waits there: the
// guest reads that it was removed from the set, and so does its proposal,
// which the master does not take.
TEST(LivePlayTwoStudios, ARevokedGuestReadsThatTheMasterRemovedIt) {
  LiveDuo duo;
  ASSERT_TRUE(wait_until([&] { return duo.guest_waits_at_master(); }));
  ASSERT_EQ(live_call(duo.master, "POST", "/api/app/live/revoke", R"({"name": "ana"})").status, 200);
  EXPECT_TRUE(wait_until([&] { return live_status(duo.guest) == live_session::kRemovedFromSet; }, 10))
      << live_status(duo.guest);
  const std::size_t before = live_entries(duo.master).size();
  const sorvani::testing::HttpReply proposed =
      live_call(duo.guest, "POST", "/api/app/live/propose", R"({"text": "at bar 30 { a: start at a.drop1 }\n"})");
  EXPECT_EQ(proposed.status, 403) << proposed.body;
  EXPECT_EQ(duo_test_json(proposed.body).find("error")->as_string(), live_session::kRemovedFromSet);
  EXPECT_EQ(live_entries(duo.master).size(), before);
}

// A guest whose peer token the master no longer takes (the set ended
// there, or the friend was invited anew after a revocation) proposes: the
// master answers 401, which the guest's page must not read as its own
// token refused. It reads what happened, and its own token still works.
TEST(LivePlayTwoStudios, AProposalTheMasterRefusesTheTokenOfSaysSoAndLeavesThePagePaired) {
  for (const std::string situation : {"the master ended the set", "the master invited the guest anew"}) {
    LiveDuo duo;
    ASSERT_TRUE(wait_until([&] { return duo.guest_waits_at_master(); })) << situation;
    if (situation == "the master ended the set") {
      ASSERT_EQ(live_call(duo.master, "POST", "/api/app/live/end").status, 200);
      ASSERT_TRUE(wait_until([&] { return live_status(duo.guest) == kMasterEnded; }, 10)) << live_status(duo.guest);
    } else {
      ASSERT_EQ(live_call(duo.master, "POST", "/api/app/live/revoke", R"({"name": "ana"})").status, 200);
      ASSERT_TRUE(wait_until([&] { return live_status(duo.guest) == live_session::kRemovedFromSet; }, 10))
          << live_status(duo.guest);
      ASSERT_EQ(live_call(duo.master, "POST", "/api/app/live/invite", R"({"name": "ana"})").status, 200);
    }
    const sorvani::testing::HttpReply proposed =
        live_call(duo.guest, "POST", "/api/app/live/propose", R"({"text": "at bar 30 { a: start at a.drop1 }\n"})");
    EXPECT_EQ(proposed.status, 409) << situation << ": " << proposed.body;
    const json::Value body = duo_test_json(proposed.body);
    ASSERT_NE(body.find("error"), nullptr) << situation << ": " << proposed.body;
    EXPECT_EQ(body.find("error")->as_string(), kMasterTakesNoToken) << situation;
    EXPECT_EQ(live_call(duo.guest, "GET", "/api/app/live").status, 200) << situation;
  }
}

// A master that ends its set and hosts it again on the same address keeps
// a new record. Its guest heard the end ("the master ended the set") but
// still holds its link, and what it proposes now was made against the
// earlier hosting: the master refuses it, and neither record takes it.
TEST(LivePlayTwoStudios, AGuestsProposalAgainstAnEarlierHostingOfTheSetLandsNowhere) {
  LiveDuo duo;
  ASSERT_TRUE(wait_until([&] { return duo.guest_waits_at_master(); }));
  const std::string listen =
      duo.invite.substr(std::string("lunvik://").size(), duo.invite.find("/dusk/") - std::string("lunvik://").size());
  ASSERT_EQ(live_call(duo.master, "POST", "/api/app/live/end").status, 200);
  ASSERT_TRUE(wait_until([&] { return live_status(duo.guest) == kMasterEnded; }, 10)) << live_status(duo.guest);
  // The ended set's listener closes a moment after the end.
  ASSERT_TRUE(wait_until([&] {
    return live_call(duo.master, "POST", "/api/app/live/host", R"({"addr": ")" + listen + R"("})").status == 200;
  }));
  const std::size_t master_length = live_entries(duo.master).size();
  const std::size_t guest_length = live_entries(duo.guest).size();
  for (const char* text : {R"({"text": "at bar 30 { a: start at a.drop1 }\n"})",
                           R"({"text": "deck c = \"think.wav\"\n"})"}) {
    const sorvani::testing::HttpReply proposed = live_call(duo.guest, "POST", "/api/app/live/propose", text);
    ASSERT_EQ(proposed.status, 409) << proposed.body;
    const json::Value refusal = duo_test_json(proposed.body).find("refusals")->as_array().front();
    EXPECT_EQ(refusal.find("rule")->as_string(), "rule:live-ended");
    EXPECT_EQ(refusal.find("message")->as_string(), kEarlierHosting);
  }
  EXPECT_EQ(live_entries(duo.master).size(), master_length);
  EXPECT_EQ(live_entries(duo.guest).size(), guest_length);
}

// Plays or stops the master's set, turn about, until its record holds
// `length` entries.
void duo_test_grow(TestStudio& master, std::size_t length) {
  while (live_entries(master).size() < length) {
    const bool playing = live::record_clock(live_entries(master)).playing;
    ASSERT_EQ(live_call(master, "POST", playing ? "/api/app/live/stop" : "/api/app/live/play", "{}").status, 200);
  }
}

TestStudio duo_test_studio(const sorvani::testing::TempFolder& home, bool start_work = false) {
  TestStudioOptions options;
  options.home = home.path();
  options.start_work = start_work;
  return TestStudio(std::move(options));
}

// Hosts dusk on the master and invites ana: the join body of the invite,
// empty when a step failed.
std::string duo_test_hosted_invite(TestStudio& master) {
  sorvani::testing::make_dusk_set(master);
  if (live_call(master, "POST", "/api/app/live/host", R"({"addr": "127.0.0.1:0"})").status != 200) return {};
  const sorvani::testing::HttpReply invited = live_call(master, "POST", "/api/app/live/invite", R"({"name": "ana"})");
  EXPECT_EQ(invited.status, 200) << invited.body;
  if (invited.status != 200) return {};
  json::Value::Object join;
  join.emplace("invite", duo_test_json(invited.body).find("invite")->as_string());
  return json::write_value_compact(json::Value(std::move(join)));
}

// The guest joins with `join` and holds the master's whole record.
bool duo_test_joined(TestStudio& guest, TestStudio& master, const std::string& join) {
  const sorvani::testing::HttpReply joined = live_call(guest, "POST", "/api/app/live/join", join);
  EXPECT_EQ(joined.status, 200) << joined.body;
  const bool caught_up = wait_until([&] { return live_entries(guest).size() == live_entries(master).size(); });
  EXPECT_TRUE(caught_up) << live_status(guest);
  return joined.status == 200 && caught_up;
}

// A master that quits and hosts the set again keeps a new record, which
// here grows past the guest's copy (8 entries against 7) while the guest
// is away. The guest, back, must not take the new record's 8th entry as
// the one after its own 7th: it stays with its copy and says why.
TEST(LivePlayTwoStudios, AGuestOfAMasterThatHostedAgainTakesNothingOfItsNewRecord) {
  const sorvani::testing::TempFolder master_home, guest_home;
  std::string listen;  // the master's "127.0.0.1:<port>"
  std::vector<Entry> copy;
  {
    TestStudio master = duo_test_studio(master_home);
    sorvani::testing::make_dusk_set(master);
    ASSERT_EQ(live_call(master, "POST", "/api/app/live/host", R"({"addr": "127.0.0.1:0"})").status, 200);
    const sorvani::testing::HttpReply invited = live_call(master, "POST", "/api/app/live/invite", R"({"name": "ana"})");
    ASSERT_EQ(invited.status, 200) << invited.body;
    const std::string invite = duo_test_json(invited.body).find("invite")->as_string();
    listen = invite.substr(std::string("lunvik://").size(), invite.find("/dusk/") - std::string("lunvik://").size());
    {
      TestStudio guest = duo_test_studio(guest_home);
      json::Value::Object join;
      join.emplace("invite", json::Value(invite));
      ASSERT_EQ(live_call(guest, "POST", "/api/app/live/join", json::write_value_compact(json::Value(std::move(join)))).status, 200);
      duo_test_grow(master, 7);
      ASSERT_TRUE(wait_until([&] { return live_entries(guest).size() == 7; })) << live_status(guest);
      copy = live_entries(guest);
    }
    // Ending answers the request the guest left waiting at the master,
    // which would otherwise hold the master's server for its whole wait.
    ASSERT_EQ(live_call(master, "POST", "/api/app/live/end").status, 200);
  }
  TestStudio master = duo_test_studio(master_home);
  ASSERT_TRUE(master.state().subsystems.get<live::SetStore>().open_blocking("dusk"));
  ASSERT_EQ(live_call(master, "POST", "/api/app/live/host", R"({"addr": ")" + listen + R"("})").status, 200);
  duo_test_grow(master, 8);

  TestStudio guest = duo_test_studio(guest_home, true);
  const std::string restarted(kStartedAgain);
  EXPECT_TRUE(wait_until([&] { return live_status(guest) == restarted; })) << live_status(guest);
  const std::vector<Entry> held = live_entries(guest);
  ASSERT_EQ(held.size(), copy.size());
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(live::entries_equal(held[i], copy[i])) << i;
  // What it proposes would play in the new record, which its copy never
  // shows: the guest refuses it, saying why, and the master hears nothing.
  // The master's record goes on meanwhile: the refusal tells nothing that
  // held only at the moment the guest noticed.
  duo_test_grow(master, 11);
  const std::size_t master_length = live_entries(master).size();
  const sorvani::testing::HttpReply proposed =
      live_call(guest, "POST", "/api/app/live/propose", R"({"text": "at bar 30 { a: start at a.drop1 }\n"})");
  EXPECT_EQ(proposed.status, 409) << proposed.body;
  EXPECT_EQ(proposed.body, R"({"error":")" + restarted + R"("})");
  EXPECT_EQ(live_entries(master).size(), master_length);
  live_call(master, "POST", "/api/app/live/end");
  live_call(guest, "POST", "/api/app/live/end");
}

// A guest that restarts follows the same hosting again from its files:
// its copy keeps the hosting it joined, so what it proposes is taken.
TEST(LivePlayTwoStudios, AGuestBackFromARestartProposesToTheHostingItJoined) {
  const sorvani::testing::TempFolder master_home, guest_home;
  TestStudio master = duo_test_studio(master_home);
  const std::string join = duo_test_hosted_invite(master);
  ASSERT_FALSE(join.empty());
  {
    TestStudio guest = duo_test_studio(guest_home);
    ASSERT_TRUE(duo_test_joined(guest, master, join));
  }
  TestStudio guest = duo_test_studio(guest_home, true);
  ASSERT_TRUE(wait_until([&] { return live_entries(guest).size() == live_entries(master).size(); }))
      << live_status(guest);
  const sorvani::testing::HttpReply proposed =
      live_call(guest, "POST", "/api/app/live/propose", R"({"text": "at bar 30 { a: start at a.drop1 }\n"})");
  ASSERT_EQ(proposed.status, 200) << proposed.body;
  EXPECT_EQ(live_entries(master).back().by, "ana");
  live_call(master, "POST", "/api/app/live/end");
  live_call(guest, "POST", "/api/app/live/end");
}

// The same, with the copy's record.json gone or broken while the guest was
// away: the record is asked for again whole, and the hosting the guest
// joined is still the one its proposals name (guest.json keeps it).
TEST(LivePlayTwoStudios, AGuestBackWithoutItsRecordStillProposesToTheHostingItJoined) {
  for (const std::string situation : {"record.json removed", "record.json unreadable"}) {
    const sorvani::testing::TempFolder master_home, guest_home;
    TestStudio master = duo_test_studio(master_home);
    const std::string join = duo_test_hosted_invite(master);
    ASSERT_FALSE(join.empty());
    std::filesystem::path record_file;
    {
      TestStudio guest = duo_test_studio(guest_home);
      ASSERT_TRUE(duo_test_joined(guest, master, join));
      auto held = live_session::live_state(guest.state()).live.read_blocking();
      record_file = guest_home.path() / "sets" / (*held)->set / "live" / "record.json";
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(record_file)) << record_file;
    if (situation == "record.json removed") {
      std::filesystem::remove(record_file);
    } else {
      std::ofstream(record_file, std::ios::trunc) << "{";
    }
    TestStudio guest = duo_test_studio(guest_home, true);
    ASSERT_TRUE(wait_until([&] { return live_entries(guest).size() == live_entries(master).size(); }))
        << situation << ": " << live_status(guest);
    const sorvani::testing::HttpReply proposed =
        live_call(guest, "POST", "/api/app/live/propose", R"({"text": "at bar 30 { a: start at a.drop1 }\n"})");
    EXPECT_EQ(proposed.status, 200) << situation << ": " << proposed.body;
    EXPECT_EQ(live_entries(master).back().by, "ana") << situation;
    live_call(master, "POST", "/api/app/live/end");
    live_call(guest, "POST", "/api/app/live/end");
  }
}

}  // namespace
}  // namespace sorvani::live_play
