// The act and link-status routes of a running studio, over real sockets
// with curl and jq, the fake controller script on the other end of the
// link.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "fake_script.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_record.h"
#include "graph/runtime_store.h"
#include "integrations/fl_link/fl_link_state.h"
#include "integrations/fl_link/link.h"
#include "records/runtime_graph.h"
#include "server/kernel/kernel_state.h"
#include "server/kernel/messages.h"
#include "support/files.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"

namespace sorvani::fl_link {
namespace {

using sorvani::testing::HttpReply;
using testing::FakeScript;
using testing::eventually;

sorvani::testing::TestStudioOptions act_studio_options() {
  sorvani::testing::TestStudioOptions options;
  options.kernel_routes = true;
  return options;
}

class ActRouteTest : public ::testing::Test {
 protected:
  // The studio's link listens on an ephemeral loopback port.
  std::uint16_t listen() {
    // The listener is given the link out of the studio's own subsystem state, so a script that
    // dials in fills the slot the routes look at.
    auto bound = start_fl_link(studio_.runtime().executor(), studio_.kernel().subsystems.get<FlLinkState>().link, "127.0.0.1",
                               0, "127.0.0.1:0");
    EXPECT_TRUE(bound.has_value());
    // A failed bind is reported above and the test goes on with port 0, as this method has to
    // return a number.
    return bound.value_or(0);
  }
  // The default headers carry the token and the JSON content type; a test passes its own to leave
  // one of them out.
  HttpReply act(std::string_view body, std::string headers = sorvani::testing::json_headers()) {
    return sorvani::testing::call(studio_.port(), "POST", "/api/act", headers, body);
  }
  HttpReply status(std::string headers = sorvani::testing::bearer()) {
    return sorvani::testing::call(studio_.port(), "GET", "/api/fl_link/status", headers);
  }
  // The values recorded on a node, as compact JSON ("channel kind magnitude").
  std::vector<std::string> recorded(const std::string& node) {
    // A node that does not exist gives an empty list, just like a node without values. The tests
    // of refused acts rely on this to show that nothing was recorded.
    std::vector<std::string> out;
    std::function<void(const graph::RuntimeGraph&)> look = [&](const graph::RuntimeGraph& graph) {
      auto found = graph.nodes.find(node);
      if (found == graph.nodes.end()) return;
      for (const Value& value : found->second.values) {
        const auto kind = json::Words<ValueKind>::names[static_cast<std::size_t>(value.kind)];
        out.push_back(value.channel + " " + std::string(kind) + " " +
                      json::write_value_compact(value.magnitude));
      }
    };
    // The call blocks until the reader has run, so `out`, which the reader fills by reference, is
    // complete when it is returned.
    studio_.runtime_graph().read_blocking(std::move(look));
    return out;
  }

  sorvani::testing::TestStudio studio_{act_studio_options()};
};

TEST_F(ActRouteTest, StatusNeedsTheTokenAndSaysWhetherAScriptIsConnected) {
  const std::uint16_t port = listen();
  HttpReply refused = status("");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body,
            R"({"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"})");
  EXPECT_EQ(status().body, R"({"connected":false})");
  FakeScript script(port);
  EXPECT_TRUE(eventually([&] { return status().body == R"({"connected":true})"; }));
  EXPECT_EQ(status("").status, 401) << "refused even with a script connected";
  ASSERT_TRUE(script.command("close", "closed"));
  EXPECT_TRUE(eventually([&] { return status().body == R"({"connected":false})"; }));
}

TEST_F(ActRouteTest, WithoutAScriptTheActIsRecordedAsAnAnomaly) {
  // Subscribed before the act, since a receiver made afterwards could miss the message the act
  // causes.
  kernel::EventReceiver browsers = kernel::subscribe_events(studio_.kernel());
  HttpReply reply = act(R"({"command":{"cmd":"transport","action":"start"}})");
  // Having no script is not an HTTP error: the request was understood and recorded, and
  // "dispatched" carries the outcome.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"dispatched":false})");
  EXPECT_EQ(recorded("act.transport"),
            std::vector<std::string>{R"(act.transport.anomaly anomaly "no FL script is connected")"});
  // The browsers hear of the record before the reply.
  std::string heard;
  // try_recv does not wait, so the loop sees only what is already queued. That is what proves the
  // order: a message sent after the reply could be missed and fail the test. Messages of other
  // kinds are passed over.
  for (auto received = browsers.try_recv(); received.status == async::RecvStatus::value;
       received = browsers.try_recv()) {
    if (std::holds_alternative<kernel::DeltaMessage>(*received.value)) {
      heard += kernel::write_ws_message(*received.value);
    }
  }
  EXPECT_NE(heard.find("act.transport.anomaly"), std::string::npos) << heard;
  // Answered only once the record holds it (as the next start reads it:
  // runtime.json with its journal).
  const auto restored = graph::load_runtime_snapshot(studio_.home());
  ASSERT_TRUE(restored.has_value());
  const std::string record = write_json_pretty(*restored);
  EXPECT_NE(record.find("act.transport.anomaly"), std::string::npos) << record;
}

// An act's save costs what the act adds, not the history: after 3,500
// acts the record is not written again for the next ones; each adds one
// journal line as long as the first act's, and the record as the next
// start reads it holds every act the route answered.
TEST_F(ActRouteTest, AnActSavesWhatItAddsHoweverLongTheHistory) {
  const std::filesystem::path record = studio_.home() / ".sorvani/runtime.json";
  const std::filesystem::path journal = studio_.home() / ".sorvani/runtime.journal";
  // A journal that does not exist counts as 0 bytes, because file_size would throw for it.
  const auto journal_size = [&] {
    return std::filesystem::exists(journal) ? std::filesystem::file_size(journal) : std::uintmax_t{0};
  };
  // Reads the record back from disk and not from the running studio, so it counts what a restart
  // would find. No record or no such node counts as 0.
  const auto acts_recorded = [&](const std::string& node) {
    const auto restored = graph::load_runtime_snapshot(studio_.home());
    if (!restored || !restored->nodes.contains(node)) return std::size_t{0};
    return restored->nodes.at(node).values.size();
  };
  const std::string first_act = R"({"command":{"cmd":"transport","action":"start"}})";
  ASSERT_EQ(act(first_act).status, 200);
  // The journal held nothing before this act, so its whole size is the length of one act's line,
  // the measure for the later ones.
  const std::uintmax_t first_line = journal_size();
  ASSERT_GT(first_line, 0u);

  sorvani::testing::record_unsent_acts(studio_.runtime_graph(), 3500);
  // The flush moves the history into runtime.json and leaves the journal empty, as the check below
  // confirms. `whole` is then the text that must stay the same through all the acts that follow.
  ASSERT_TRUE(studio_.runtime_graph().flush().ok());
  const std::string whole = sorvani::testing::read_text(record);
  ASSERT_EQ(journal_size(), 0u);
  const std::size_t before = acts_recorded("act.transport");

  // The material varies: another command, a command with numbers, the first again.
  const std::vector<std::string> acts = {
      R"({"command":{"cmd":"transport","action":"stop"}})",
      R"({"command":{"value":0.5,"param":"volume","track":12,"cmd":"mixer_set"}})",
      first_act,
  };
  std::uintmax_t grown = 0;
  for (int round = 0; round < 12; ++round) {
    const std::string& body = acts[static_cast<std::size_t>(round) % acts.size()];
    ASSERT_EQ(act(body).status, 200) << body;
    const std::uintmax_t now = journal_size();
    // The journal's growth since the act before: sizes of 0, 180 and 370 bytes would mean lines of
    // 180 and 190. The type is unsigned, so a journal that shrank would wrap to a huge number and
    // fail the bound below.
    const std::uintmax_t line = now - grown;
    grown = now;
    // The 64 bytes of slack allow for commands longer than the first one. A save that repeated the
    // history would pass the bound by far.
    EXPECT_LT(line, first_line + 64) << "act " << round << " wrote " << line << " bytes";
    EXPECT_EQ(sorvani::testing::read_text(record), whole) << "act " << round << " wrote runtime.json again";
  }
  // Twelve rounds over three bodies send each body four times. Stop and start both land on
  // act.transport, which makes 8 new values; the four mixer_set acts go to a node of their own.
  EXPECT_EQ(acts_recorded("act.transport"), before + 8);
}

TEST_F(ActRouteTest, ASentCommandIsWrittenAsItsLineAndRecorded) {
  FakeScript script(listen());
  ASSERT_TRUE(eventually([&] { return status().body == R"({"connected":true})"; }));
  // The keys are out of order, the value is a whole number and "x" is no part of a command. The
  // line sent must still have the fixed key order, 1.0 for the value and no "x".
  HttpReply reply = act(R"({"command":{"value":1,"param":"volume","track":3,"cmd":"mixer_set"},"x":0})");
  EXPECT_EQ(reply.body, R"({"dispatched":true})");
  const std::string line = R"({"cmd":"mixer_set","track":3,"param":"volume","value":1.0})"
                           "\n";
  EXPECT_EQ(script.received_at_least(line.size()), line);
  // The recorded command has its keys in alphabetical order, with "param" before "track", unlike
  // the line the script gets. The two texts are therefore expected separately.
  EXPECT_EQ(recorded("act.mixer_set"),
            std::vector<std::string>{
                R"(act.mixer_set.dispatched reading {"cmd":"mixer_set","param":"volume","track":3,"value":1.0})"});
}

// The token is looked at before the body: a stranger learns nothing about
// what the body would have met.
TEST_F(ActRouteTest, RefusalsSendAndRecordNothing) {
  FakeScript script(listen());
  ASSERT_TRUE(eventually([&] { return status().body == R"({"connected":true})"; }));
  struct Row {
    std::string body;
    std::string headers;
    int status;
  };
  // The first two rows lack the token and get the same 401 whether the body is a good command or
  // not JSON at all. The next two have the right headers but an unknown command and an index below
  // zero. The last has the token and a good body but no JSON content type.
  const Row rows[] = {
      {R"({"command":{"cmd":"transport","action":"start"}})", "Content-Type: application/json\r\n",
       401},
      {"not json", "Content-Type: application/json\r\n", 401},
      {R"({"command":{"cmd":"mute"}})", sorvani::testing::json_headers(), 422},
      {R"({"command":{"cmd":"pattern_jump","index":-1}})", sorvani::testing::json_headers(), 422},
      {R"({"command":{"cmd":"transport","action":"start"}})", sorvani::testing::bearer(), 415},
  };
  for (const Row& row : rows) EXPECT_EQ(act(row.body, row.headers).status, row.status) << row.body;
  // A command may also come as an array of its name and its value; it goes out as the same object
  // line as the usual form. Sent last on purpose: lines arrive in order, so anything a refused act
  // had sent would stand before this one.
  EXPECT_EQ(act(R"({"command":["pattern_jump",2]})").body, R"({"dispatched":true})");
  EXPECT_EQ(script.received_at_least(1), "{\"cmd\":\"pattern_jump\",\"index\":2}\n")
      << "only the accepted act reached the script";
  EXPECT_TRUE(recorded("act.transport").empty());
  EXPECT_TRUE(recorded("act.mute").empty());
}

// A hundred acts at once through curl: every line reaches the script whole,
// so jq reads each one back, and each act is recorded once.
TEST_F(ActRouteTest, ConcurrentActsNeverInterleave) {
  FakeScript script(listen());
  ASSERT_TRUE(eventually([&] { return status().body == R"({"connected":true})"; }));
  constexpr int kActs = 100;
  // Curl runs 50 transfers at a time unless told otherwise, so the limit is raised to match kActs.
  // The immediate option makes it open new connections rather than wait to share one.
  std::vector<std::string> argv = {"curl", "-s", "--parallel", "--parallel-immediate",
                                   "--parallel-max", "100"};
  std::set<std::string> expected;
  sorvani::testing::TempFolder replies;
  for (int i = 0; i < kActs; ++i) {
    // For i = 7 this is {"cmd":"mixer_set","track":7,"param":"pan","value":7.25}. The keys already
    // stand in the order the link writes them, and a quarter is exact in binary, so the text can
    // be compared as it is after the round trip.
    const std::string command = R"({"cmd":"mixer_set","track":)" + std::to_string(i) +
                                R"(,"param":"pan","value":)" + std::to_string(i) + ".25}";
    expected.insert(command);
    // The headers are repeated for every request because --next starts a fresh set of options.
    // Each reply goes to a file of its own, as the bodies finish in no fixed order.
    argv.insert(argv.end(), {"-H", "Authorization: Bearer " + std::string(sorvani::testing::kStudioToken),
                             "-H", "Content-Type: application/json", "-d",
                             R"({"command":)" + command + "}", "-o",
                             replies.file("reply-" + std::to_string(i)), studio_.url("/api/act")});
    // Only between requests: a --next after the last one would open a request without a URL.
    if (i + 1 < kActs) argv.emplace_back("--next");
  }
  process::RunOptions limit;
  // A curl that hangs ends the run with an error and does not hold up the test program.
  limit.time_limit = std::chrono::seconds(60);
  auto ran = process::run(argv, limit);
  ASSERT_TRUE(ran.ok()) << ran.error().one_line();
  for (int i = 0; i < kActs; ++i) {
    EXPECT_EQ(sorvani::testing::read_text(replies / ("reply-" + std::to_string(i))),
              R"({"dispatched":true})");
  }

  const std::string received = script.received_at_least(kActs * 40);
  EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), kActs);
  // jq prints each value it reads on one line and exits with an error at text that is not JSON, so
  // two lines mixed together would show up here or in the comparison of the sets.
  auto parsed = process::run({"jq", "-c", ".", script.record_file()});
  ASSERT_TRUE(parsed.ok()) << parsed.error().one_line();
  EXPECT_TRUE(parsed.value().success()) << parsed.value().err;
  // Sets, since the acts may arrive in any order. A set would hide a repeated line, but 100
  // newlines counted above and 100 distinct commands found here leave room for no repeat.
  std::set<std::string> lines;
  std::istringstream out(parsed.value().out);
  for (std::string line; std::getline(out, line);) lines.insert(line);
  EXPECT_EQ(lines, expected);
  // The record is checked by count alone, because the order in which the acts were recorded is not
  // fixed.
  EXPECT_EQ(recorded("act.mixer_set").size(), static_cast<std::size_t>(kActs));
}

}  // namespace
}  // namespace sorvani::fl_link
