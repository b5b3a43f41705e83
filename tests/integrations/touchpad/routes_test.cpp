// The touchpad routes over real sockets, read by curl as the browser's
// stream: the device report, the event stream of a scripted touchpad
// ("info", then a "frame" per frame), the token in the header or only in
// the query as `t`, the refusals, and the reader retiring once the last
// stream is gone.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integrations/touchpad/reader.h"
#include "integrations/touchpad/scripted_provider.h"
#include "integrations/touchpad/touchpad_state.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "tick_watch.h"
#include "support/temp_folder.h"

namespace sorvani {
namespace {

using namespace std::chrono_literals;
using testing::TestStudio;

// Two slots, Synaptics, no physical size; fingers at 200, 300 and 400 ms
// after the reader starts, the last report lifting them.
constexpr const char* kRoutesScript = R"({"devices": [{"handle": 9, "vendor": 1739, "values": [
    {"page": 1, "usage": 48, "collection": 1, "logical": [0, 1000]},
    {"page": 1, "usage": 49, "collection": 1, "logical": [0, 500]},
    {"page": 1, "usage": 48, "collection": 2, "logical": [0, 1000]},
    {"page": 1, "usage": 49, "collection": 2, "logical": [0, 500]}],
  "buttons": [{"page": 13, "usage": 66, "collection": 1}, {"page": 13, "usage": 66, "collection": 2}]}],
  "reports": [
    {"at_ms": 200, "device": 9, "contacts": [{"collection": 1, "x": 250, "y": 250, "id": 0},
                                             {"collection": 2, "x": 0, "y": 0, "id": 1, "tip": false}]},
    {"at_ms": 300, "device": 9, "contacts": [{"collection": 1, "x": 500, "y": 250, "id": 0},
                                             {"collection": 2, "x": 1000, "y": 0, "id": 1}]},
    {"at_ms": 400, "device": 9, "contacts": [{"collection": 1, "x": 500, "y": 250, "id": 0, "tip": false},
                                             {"collection": 2, "x": 1000, "y": 0, "id": 1, "tip": false}]}]})";

// The aspect is the logical width over the logical height, 1000 / 500 = 2.0, as the script gives
// no physical size. The two finger collections make the 2 contacts.
constexpr const char* kRoutesInfo =
    R"({"available":true,"device":"Synaptics touchpad","contacts":2,"aspect":2.0})";

// The whole body of a stream over kRoutesScript, compared byte for byte, so a frame missing,
// repeated or out of order fails the test. Positions are shares of the logical range: x 250 of
// 1000 gives 0.25, y 250 of 500 gives 0.5. A contact with a false tip is left out, so the first
// report shows one finger and the last an empty list.
constexpr const char* kRoutesStream =
    "event: info\ndata: {\"available\":true,\"device\":\"Synaptics touchpad\",\"contacts\":2,"
    "\"aspect\":2.0}\n\n"
    "event: frame\ndata: {\"contacts\":[{\"id\":0,\"x\":0.25,\"y\":0.5}]}\n\n"
    "event: frame\ndata: {\"contacts\":[{\"id\":0,\"x\":0.5,\"y\":0.5},{\"id\":1,\"x\":1.0,"
    "\"y\":0.0}]}\n\n"
    "event: frame\ndata: {\"contacts\":[]}\n\n";

// Builds the state the routes serve from a script. A script that does not parse fails the test but
// does not stop it: the caller then gets a state without a touchpad, never a null pointer, and can
// go on using it.
std::shared_ptr<touchpad::TouchpadState> routes_touchpad(const std::string& script,
                                                         touchpad::ReaderTiming timing = {}) {
  auto provider = touchpad::parse_touchpad_script(script);
  EXPECT_TRUE(provider.ok()) << provider.error().one_line();
  if (!provider) return std::make_shared<touchpad::TouchpadState>(touchpad::make_no_touchpad_provider());
  return std::make_shared<touchpad::TouchpadState>(std::move(provider).value(), std::move(timing));
}

// The test keeps its own shared pointer to the same state, which is how it can ask the reader
// about its starts and whether it runs while the studio serves the routes.
testing::TestStudioOptions routes_options(std::shared_ptr<touchpad::TouchpadState> touchpad) {
  testing::TestStudioOptions options;
  options.subsystems.add(std::move(touchpad));
  return options;
}

// What `curl -N` shows of a stream it reads for `seconds` (curl then ends
// with its time-out status, which is how a stream is left).
testing::HttpReply routes_stream(const std::string& url, const std::string& seconds,
                                 std::vector<std::string> extra = {}) {
  testing::TempFolder scratch;
  // Head and body go to separate files, so the body can be compared exactly, with no status line
  // or headers to cut away first.
  const auto head = scratch / "head.txt";
  const auto body = scratch / "body.txt";
  // -N stops curl from buffering its output, --noproxy "*" keeps a proxy set in the environment
  // out of the way, and --max-time counts the whole transfer, connecting included.
  std::vector<std::string> argv{"curl", "-s", "-N", "--noproxy", "*", "--max-time", seconds,
                                "-D", head.string(), "-o", body.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  const int status = testing::run_program(argv);
  // 28 is curl's time-out status, the normal end of a stream that was still open; 0 means the
  // server ended the reply first. Other statuses, such as a refused connection, fail the test
  // here, before the empty reply is compared.
  EXPECT_TRUE(status == 0 || status == 28) << "curl ended with " << status;
  testing::HttpReply reply = testing::parse_http_reply(testing::read_text(head));
  reply.body = testing::read_text(body);
  return reply;
}

std::string routes_bearer() {
  return "Authorization: Bearer " + std::string(testing::kStudioToken);
}

// The last report is due 400 ms after the reader starts, so the 2 s limit leaves time for all
// three frames before curl hangs up. The body must then hold exactly the report and those frames.
TEST(TouchpadRoutes, TheStreamSendsTheReportThenEveryFrame) {
  auto touchpad = routes_touchpad(kRoutesScript);
  TestStudio studio(routes_options(touchpad));
  const testing::HttpReply reply =
      routes_stream(studio.url("/api/app/touchpad"), "2", {"-H", routes_bearer()});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.get("content-type").value_or(""), "text/event-stream");
  EXPECT_EQ(reply.headers.get("cache-control").value_or(""), "no-cache");
  EXPECT_EQ(reply.body, kRoutesStream);
}

// Neither request carries an Authorization header: a browser's EventSource cannot set one, so the
// query has to be enough for the stream as well as for the plain report.
TEST(TouchpadRoutes, TheTokenMayComeOnlyInTheQuery) {
  auto touchpad = routes_touchpad(kRoutesScript);
  TestStudio studio(routes_options(touchpad));
  const testing::HttpReply stream = routes_stream(
      studio.url("/api/app/touchpad?t=" + std::string(testing::kStudioToken)), "2");
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.body, kRoutesStream);
  const testing::HttpReply info =
      testing::curl(studio.url("/api/app/touchpad/info?t=" + std::string(testing::kStudioToken)));
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, kRoutesInfo) << "no size_mm key without a physical size";
}

// Each case gets a state and a studio of its own, so a refusal in one cannot colour the next.
// Without a touchpad the two routes differ: the stream is refused with 503, while the report
// answers 200 and says in its body why nothing is available.
TEST(TouchpadRoutes, RefusalsAnswerWithTheirText) {
  struct RefusalCase {
    const char* what;
    std::string script;  // "": no touchpad at all
    std::string target;
    bool token;
    int status;
    std::string body;
  };
  // Position 1 is just after the script's opening brace, so the new key and its trailing comma
  // land before "devices" and the text stays valid JSON.
  const std::string refused_input =
      std::string(kRoutesScript).insert(1, R"("refuse_input": "Windows refused to hand over the touchpad's input", )");
  const std::vector<RefusalCase> cases = {
      {"no token", kRoutesScript, "/api/app/touchpad", false, 401,
       R"({"error":"token missing or rejected; open the studio from its own window"})"},
      {"a wrong token in the query", kRoutesScript, "/api/app/touchpad?t=tok_wrong", false, 401,
       R"({"error":"token missing or rejected; open the studio from its own window"})"},
      {"no touchpad: the stream", "", "/api/app/touchpad", true, 503,
       R"({"error":"no precision touchpad: the pad follows the pointer instead"})"},
      {"no touchpad: the report", "", "/api/app/touchpad/info", true, 200,
       R"({"available":false,"contacts":0,"aspect":0.0,"reason":"no precision touchpad: the pad follows the pointer instead"})"},
      {"the reader refused its input", refused_input, "/api/app/touchpad", true, 503,
       R"({"error":"Windows refused to hand over the touchpad's input"})"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty script stands for no touchpad and must not go through routes_touchpad, which counts
    // a script that fails to parse as a test failure.
    auto touchpad = c.script.empty() ? std::make_shared<touchpad::TouchpadState>(
                                           touchpad::make_no_touchpad_provider())
                                     : routes_touchpad(c.script);
    TestStudio studio(routes_options(touchpad));
    std::vector<std::string> args;
    if (c.token) args = {"-H", routes_bearer()};
    const testing::HttpReply reply = testing::curl(studio.url(c.target), args);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Neither a refused stream nor a plain report may leave a reader running, whichever check
    // turned the request down.
    EXPECT_FALSE(touchpad->reader->running());
  }
}

TEST(TouchpadRoutes, TwoStreamsShareOneReaderThatRetiresAfterTheLastIsGone) {
  // A finger that keeps moving, so a stream whose client left finds out at
  // its next frame.
  std::string reports = "[";
  // The reports run from 300 ms to 300 + 50 * 399 = 20250 ms, far longer than the 3 s of the
  // longest stream, so there is always a next frame to write to a client that has left.
  for (int i = 0; i < 400; ++i) {
    if (i > 0) reports += ",";
    reports += R"({"at_ms": )" + std::to_string(300 + 50 * i) +
               R"(, "device": 9, "contacts": [{"collection": 1, "x": 500, "y": 250, "id": 0}, )"
               R"({"collection": 2, "x": 0, "y": 0, "id": 1, "tip": false}]})";
  }
  reports += "]";
  std::string script = kRoutesScript;
  // Keeps the devices and the comma before "reports", then puts the new list in place of the old
  // one and closes the object again.
  script = script.substr(0, script.find("\"reports\"")) + "\"reports\": " + reports + "}";
  touchpad::testing::TickWatch ticks;
  auto touchpad = routes_touchpad(script, ticks.timing(std::chrono::milliseconds(1000)));
  TestStudio studio(routes_options(touchpad));

  // std::launch::async gives each stream its own thread, so the two overlap. The lambdas hold the
  // studio by reference; that is sound because both futures are declared after it, and such a
  // future waits for its thread when destroyed, even if the test leaves early.
  auto first = std::async(std::launch::async, [&] {
    return routes_stream(studio.url("/api/app/touchpad"), "2", {"-H", routes_bearer()});
  });
  // Reads for a second longer than the first, so one client goes while the other still listens and
  // the shared reader has to carry on.
  auto second = std::async(std::launch::async, [&] {
    return routes_stream(studio.url("/api/app/touchpad"), "3", {"-H", routes_bearer()});
  });
  const testing::HttpReply one = first.get();
  const testing::HttpReply two = second.get();
  const std::string info_event = std::string("event: info\ndata: ") + kRoutesInfo + "\n\n";
  const std::string frame_event =
      "event: frame\ndata: {\"contacts\":[{\"id\":0,\"x\":0.5,\"y\":0.5}]}\n\n";
  // How many frames fit in before curl leaves depends on timing, so only the opening report and
  // the presence of one frame are checked, not the whole body.
  for (const testing::HttpReply* reply : {&one, &two}) {
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body.starts_with(info_event)) << reply->body.substr(0, 200);
    EXPECT_NE(reply->body.find(frame_event), std::string::npos);
  }
  EXPECT_EQ(touchpad->reader->starts(), 1u) << "the second stream joined the running reader";

  // Both clients are gone: the reader's next look finds nobody and retires.
  ASSERT_TRUE(ticks.wait_retired(1));
  // Looked at only after the watch has counted a retirement; asked right after the streams ended,
  // the reader could still be waiting for its next tick.
  EXPECT_FALSE(touchpad->reader->running());
  // The same state serves this stream, so it shows that retiring is not final: the start count
  // goes from 1 to 2 and the device report comes first again.
  const testing::HttpReply again =
      routes_stream(studio.url("/api/app/touchpad"), "1", {"-H", routes_bearer()});
  EXPECT_TRUE(again.body.starts_with(info_event));
  EXPECT_EQ(touchpad->reader->starts(), 2u) << "a stream after the retirement starts a new reader";
}

TEST(TouchpadRoutes, AQuietStreamLeftByItsClientLetsTheReaderRetire) {
  // No finger at all: nothing is written after the report, so only the
  // client's leaving itself can end the stream (the next keep-alive
  // comment would come 15 s later).
  std::string script = kRoutesScript;
  // Replaces the script's reports with an empty list; the devices stay, so the touchpad is still
  // found and reported.
  script = script.substr(0, script.find("\"reports\"")) + "\"reports\": []}";
  touchpad::testing::TickWatch ticks;
  auto touchpad = routes_touchpad(script, ticks.timing());
  TestStudio studio(routes_options(touchpad));
  const testing::HttpReply reply =
      routes_stream(studio.url("/api/app/touchpad"), "1", {"-H", routes_bearer()});
  // An exact match: in the one second that curl reads, nothing may follow the report, neither a
  // frame nor a comment.
  EXPECT_EQ(reply.body, std::string("event: info\ndata: ") + kRoutesInfo + "\n\n");
  ASSERT_TRUE(ticks.wait_retired(1));
  EXPECT_FALSE(touchpad->reader->running());
}

}  // namespace
}  // namespace sorvani
