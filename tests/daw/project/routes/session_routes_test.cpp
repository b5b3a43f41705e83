// The session routes over real sockets: reading, replacing and patching the
// open session, with what each refusal leaves behind (nothing).

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json/value.h"
#include "daw/project/patch.h"
#include "daw/project/routes/session_routes.h"
#include "daw/project/session_file.h"
#include "records/insert.h"
#include "records/session.h"
#include "route_harness.h"
#include "support/files.h"
#include "support/text_cases.h"

namespace sorvani::project {
namespace {

using testing::bearer;
using testing::call;
using testing::json_headers;
using testing::sample_session;
using testing::Studio;
namespace stdfs = std::filesystem;

constexpr const char* kTokenError =
    R"({"error":"token missing or rejected; open the studio from its own window"})";
constexpr const char* kSessionEvent = R"({"kind":"session"})";

// Reads in binary so that the text can be compared byte for byte with the writer's output. A
// missing file reads as an empty string.
std::string read_saved_file(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes the operations already joined by commas and without brackets; an empty text gives
// {"ops":[]}, a valid patch that does nothing.
std::string patch_body(std::string_view ops) { return R"({"ops":[)" + std::string(ops) + "]}"; }

// A studio with "demo" open; remembers the open session's text and file.
struct OpenStudio {
  Studio studio;
  stdfs::path file;
  std::string saved;

  // The baseline is read back from disk only after the project has been opened. Tests which expect
  // an unchanged studio compare against this text, so nothing may alter the session between
  // construction and the request under test.
  OpenStudio() {
    studio.open_directly("demo", *sample_session());
    file = studio.projects() / "demo" / "session.json";
    saved = read_saved_file(file);
  }

  // Neither memory nor disk nor the browsers have seen a change.
  void expect_unchanged(const std::string& what) {
    EXPECT_EQ(read_saved_file(file), saved) << what;
    auto open = studio.open_session();
    // A failed ASSERT returns from this method only, not from the calling test; it is here to keep
    // the next line from dereferencing an empty optional.
    ASSERT_TRUE(open.has_value()) << what;
    // session.json holds the pretty form, so the session in memory is written the same way and one
    // saved text serves for both checks.
    EXPECT_EQ(write_json_pretty(*open), saved) << what;
    EXPECT_TRUE(studio.take_events().empty()) << what;
  }
};

// The case's inserts: one line each, "<target> <count> <effect>", the
// target as a patch names a strip ("master", "bus:<id>", "track:<id>")
// and the effect in its session.json form, given `count` times.
struct CaseInserts {
  std::string target;
  std::size_t count = 0;
  std::string effect;
};

std::vector<CaseInserts> case_inserts(const sorvani::testing::TextCase& c) {
  std::vector<CaseInserts> out;
  // The section is optional; a case without it works with the strips as the sample session has
  // them.
  if (!c.find("inserts")) return out;
  for (const std::string& line : c.lines("inserts")) {
    // Only the first two spaces split the line, so the effect's JSON may contain spaces. For
    // `bus:music 2 {"type":"eq"}` they are at 9 and 11: the target is characters 0 to 8, the count
    // is the single character at 10, and the effect runs from 12 to the end.
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    out.push_back({line.substr(0, first), std::stoul(line.substr(first + 1, second - first - 1)),
                   line.substr(second + 1)});
  }
  return out;
}

void add_case_inserts(Session& session, const std::vector<CaseInserts>& inserts) {
  for (const CaseInserts& each : inserts) {
    // The strip is reached by pointer, so the inserts land in the caller's session. ASSERT needs a
    // function returning void, which is why this one has no result; after a failure the session
    // keeps the inserts added so far and the caller goes on.
    auto strip = strip_for_target(session, each.target);
    ASSERT_TRUE(strip) << each.target;
    auto value = json::parse_value(each.effect);
    ASSERT_TRUE(value) << each.effect;
    auto insert = read_json_value<Insert>(value.value());
    ASSERT_TRUE(insert) << each.effect;
    // Pushes straight onto the strip with no limit applied here, so a case can build a session
    // larger than the studio accepts and leave the refusal to the route.
    for (std::size_t i = 0; i < each.count; ++i) (*strip)->inserts.push_back(insert.value());
  }
}

// The sample session grown to the case's counts of tracks and buses, every
// new one a copy of the first under an id of its own.
Session grown_session(const sorvani::testing::TextCase& c) {
  Session session = *sample_session();
  // Without the section the number already held is used, so the loops below add nothing. stoul
  // stops at the first character that is not a digit, so a newline at the end of the section does
  // no harm.
  const auto count = [&](const char* section, std::size_t held) {
    return c.find(section) ? std::stoul(c.text(section)) : held;
  };
  const std::size_t tracks = count("tracks", session.tracks.size());
  const std::size_t buses = count("buses", session.buses.size());
  // Counting starts at the tracks already present, so the number in the case is the total, not the
  // number added. If the sample holds two, a count of 4 adds t2 and t3. A count below the present
  // size removes nothing.
  for (std::size_t i = session.tracks.size(); i < tracks; ++i) {
    Track track = session.tracks.front();
    track.id = "t" + std::to_string(i);
    session.tracks.push_back(std::move(track));
  }
  for (std::size_t i = session.buses.size(); i < buses; ++i) {
    // A full copy is made before push_back, so growth of the vector cannot disturb it. The id must
    // change because ids may not repeat.
    Bus bus = session.buses.front();
    bus.id = "b" + std::to_string(i);
    session.buses.push_back(std::move(bus));
  }
  return session;
}

// "put": the grown session, with the case's inserts, replaces the open
// one; a refusal leaves memory, disk and the browsers as they were.
// "open": it is a project's session.json, opened by name. "patch": the
// open sample session is sent the inserts as one patch (the assistant's
// path), an "insert" operation each. "file": the grown session is the text
// the file route writes to the open project's session.json.
sorvani::testing::Outputs session_ceiling(const sorvani::testing::TextCase& c) {
  Session session = grown_session(c);
  std::string through = c.text("through");
  // The section's text can end in a newline, which would make each comparison below fail and send
  // the case down the last path, the PUT.
  if (through.ends_with('\n')) through.pop_back();
  // This path leaves the grown session aside, since a patch carries operations only. The targets
  // of such a case must therefore be strips the sample session already has.
  if (through == "patch") {
    std::string ops;
    for (const CaseInserts& each : case_inserts(c)) {
      for (std::size_t i = 0; i < each.count; ++i) {
        if (!ops.empty()) ops += ",";
        // The effect is pasted in as raw JSON and the target between quotes without escaping, so
        // both must be valid in the case file. A line with count 3 yields three equal operations,
        // all sent in one request.
        ops += R"({"op":"insert","target":")" + each.target + R"(","effect":)" + each.effect + "}";
      }
    }
    OpenStudio open;
    const auto reply = call(open.studio.port(), "POST", "/api/app/session/patch", json_headers(), patch_body(ops));
    if (reply.status != 200) open.expect_unchanged(c.name());
    // A success is recorded by its status alone, because the body may hold a whole session; a
    // refusal also records its body, which has the message the case pins down.
    return {{"reply", std::to_string(reply.status) + (reply.status == 200 ? "" : " " + reply.body) + "\n"}};
  }
  // Comes after the patch branch, which sends the inserts itself. The three remaining paths carry
  // them inside the session.
  add_case_inserts(session, case_inserts(c));
  if (through == "file") {
    OpenStudio open;
    // The session text travels as a string within JSON. Building the body from values leaves the
    // escaping of its quotes and newlines to the writer.
    json::Value::Object body;
    body.emplace("path", json::Value("session.json"));
    body.emplace("source", json::Value(write_json_pretty(session)));
    const auto reply = call(open.studio.port(), "PUT", "/api/app/file", json_headers(),
                            json::write_value_compact(json::Value(std::move(body))));
    if (reply.status != 200) open.expect_unchanged(c.name());
    return {{"reply", std::to_string(reply.status) + (reply.status == 200 ? "" : " " + reply.body) + "\n"}};
  }
  if (through == "open") {
    // No project is open beforehand: the oversized one is written to the projects folder and the
    // request is the first to open it.
    Studio studio;
    studio.add_project("big", session);
    const auto reply = call(studio.port(), "POST", "/api/app/projects/open", json_headers(), R"({"name":"big"})");
    return {{"reply", std::to_string(reply.status) + (reply.status == 200 ? "" : " " + reply.body) + "\n"}};
  }
  OpenStudio open;
  const auto reply = call(open.studio.port(), "PUT", "/api/app/session", json_headers(), write_json_compact(session));
  if (reply.status != 200) open.expect_unchanged(c.name());
  return {{"reply", std::to_string(reply.status) + (reply.status == 200 ? "" : " " + reply.body) + "\n"}};
}

SORVANI_TEXT_CASES(SessionCeilings, "tests/daw/project/routes/cases/ceilings", session_ceiling);

TEST(SessionRoutes, TokenIsCheckedBeforeAnythingElse) {
  OpenStudio open;
  const std::string valid_put = write_json_compact(*sample_session("other"));
  struct Case {
    const char* method;
    const char* path;
    std::string headers;
    std::string body;
  };
  const std::string json = "Content-Type: application/json\r\n";
  // Some of these would fail differently if the body were looked at first: "{not json" would be a
  // 400. The second case has the right token but a small "bearer", which shows that the scheme is
  // matched with case.
  const Case cases[] = {
      {"GET", "/api/app/session", "", ""},
      {"GET", "/api/app/session", "Authorization: bearer " + std::string(testing::kToken) + "\r\n", ""},
      {"PUT", "/api/app/session", json + "Authorization: Bearer wrong\r\n", valid_put},
      {"PUT", "/api/app/session", json, "{not json"},
      {"POST", "/api/app/session/patch", json,
       patch_body(R"({"op":"set","target":"master","field":"mute","value":true})")},
      {"POST", "/api/app/projects/open", json, R"({"name":"demo"})"},
  };
  for (const auto& c : cases) {
    auto reply = call(open.studio.port(), c.method, c.path, c.headers, c.body);
    EXPECT_EQ(reply.status, 401) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, kTokenError) << c.method << " " << c.path;
  }
  // One check after the loop is enough, since a change made by any of the requests would still
  // show in the file, the session or the events.
  open.expect_unchanged("after refused tokens");
}

TEST(SessionRoutes, NoProjectOpen) {
  Studio studio;
  const std::string put = write_json_compact(*sample_session());
  const std::string patch = patch_body("");
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/session", bearer()).body,
            R"({"error":"no project open"})");
  // The bodies go in as pointers to avoid copying them; both tuples have the same type, as a
  // braced list in a range-for requires. The patch has no operations and is still refused, so
  // having nothing to apply does not excuse a missing project.
  for (auto [method, path, body] : {std::tuple{"PUT", "/api/app/session", &put},
                                    std::tuple{"POST", "/api/app/session/patch", &patch}}) {
    auto reply = call(studio.port(), method, path, json_headers(), *body);
    EXPECT_EQ(reply.status, 409) << path;
    EXPECT_EQ(reply.body, R"({"error":"no project open"})") << path;
  }
  // A refused write must not create a project folder either.
  EXPECT_TRUE(stdfs::is_empty(studio.projects()));
  EXPECT_TRUE(studio.take_events().empty());
}

TEST(SessionRoutes, GetAnswersTheOpenSessionCompact) {
  OpenStudio open;
  auto reply = call(open.studio.port(), "GET", "/api/app/session", bearer());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.get("content-type"), "application/json");
  EXPECT_EQ(reply.body, write_json_compact(*sample_session()));
  // rfind with position 0 tests for a prefix. It pins the order of the keys and the tempo written
  // as 120.0, with its decimal, even though it is a whole number.
  EXPECT_EQ(reply.body.rfind(R"({"name":"demo","sample_rate":48000,"tempo":120.0,"tracks":[)", 0), 0u);
}

TEST(SessionRoutes, PutRefusalsChangeNothing) {
  Session zero_rate = *sample_session();
  zero_rate.sample_rate = 0;
  Session twin_ids = *sample_session();
  // Each of these sessions is sound but for one field, so the refusal can only come from that
  // field. Here the second track takes the id of the first.
  twin_ids.tracks[1].id = "kick";
  Session escaping_id = *sample_session();
  escaping_id.tracks[0].id = "../../etc";
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
    int status;
    std::string reply;  // the whole body, or its start for the reader's texts
  };
  // The cases run through the stages of a request: content type (415), JSON syntax (400), the
  // shape of the session (422 in plain text) and then its rules (422 as a JSON error). The rate
  // 44100.0 is refused although its value is whole, because the field takes an integer only.
  const Case cases[] = {
      {"not JSON typed", testing::bearer() + "Content-Type: text/plain\r\n",
       write_json_compact(*sample_session()), 415,
       "Expected request with `Content-Type: application/json`"},
      {"not JSON", json_headers(), "{\"name\":", 400, "Failed to parse the request body as JSON: "},
      {"no tempo", json_headers(),
       R"({"name":"x","sample_rate":48000,"tracks":[],"buses":[],"master":{}})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `tempo` at line 1"},
      {"fractional rate", json_headers(),
       R"({"name":"x","sample_rate":44100.0,"tempo":120,"tracks":[],"buses":[],"master":{}})",
       422, "Failed to deserialize the JSON body into the target type: sample_rate: invalid type"},
      {"zero rate", json_headers(), write_json_compact(zero_rate), 422,
       R"({"error":"sample rate 0 Hz: a session runs at 8000 to 768000 Hz"})"},
      {"repeated id", json_headers(), write_json_compact(twin_ids), 422,
       R"({"error":"two tracks have the id kick"})"},
      {"id leading out", json_headers(), write_json_compact(escaping_id), 422,
       R"({"error":"track id \"../../etc\": an id is 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'"})"},
  };
  // One studio serves all cases, so the check after each request also ensures that the next one
  // starts from the original state.
  OpenStudio open;
  for (const auto& c : cases) {
    auto reply = call(open.studio.port(), "PUT", "/api/app/session", c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.what << ": " << reply.body;
    open.expect_unchanged(c.what);
  }
}

TEST(SessionRoutes, PutStoresSavesAndAnnounces) {
  OpenStudio open;
  // Another name than the folder's, no tail and an unknown key.
  const std::string body =
      R"({"name":"renamed","sample_rate":44100,"tempo":96,"tracks":[],"buses":[],"master":{"gain_db":-3},"version":2})";
  // A charset after the media type must not make the request count as something other than JSON.
  auto reply = call(open.studio.port(), "PUT", "/api/app/session",
                    "Content-Type: application/json; charset=utf-8\r\n" + bearer(), body);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_EQ(open.studio.take_events(), std::vector<std::string>{kSessionEvent});

  Session expected;
  // What the body leaves out stays at the defaults of a new Session, and the unknown "version" key
  // is absent from both the file and the answer. The file stays in the "demo" folder although the
  // session is now called "renamed".
  expected.name = "renamed";
  expected.sample_rate = 44100;
  expected.tempo = 96;
  expected.master.gain_db = -3;
  EXPECT_EQ(read_saved_file(open.file), write_json_pretty(expected));
  EXPECT_EQ(call(open.studio.port(), "GET", "/api/app/session", bearer()).body,
            write_json_compact(expected));
}

// While every write of a file fails half way (so a save fails before any
// rename), the case's "request" ("PUT" a new session, or "PATCH" one op)
// answers with its "reply" and leaves memory, disk and the browsers as they
// were.
SORVANI_TEXT_CASES(SessionFailedSaves, "tests/daw/project/routes/cases/failed_save",
                   [](const sorvani::testing::TextCase& c) {
                     // The studio has to be built before the cap, because opening writes a
                     // session.json far longer than 16 bytes. The check further down only reads
                     // files, so it can run with the cap still in force.
                     OpenStudio open;
                     sorvani::testing::FileSizeCap cap(16);
                     // at(0) throws on an empty section instead of reading past its end. Any first
                     // line other than "PUT" selects the patch.
                     const bool put = c.lines("request").at(0) == "PUT";
                     const auto reply =
                         put ? call(open.studio.port(), "PUT", "/api/app/session", json_headers(),
                                    write_json_compact(*sample_session("new")))
                             : call(open.studio.port(), "POST", "/api/app/session/patch", json_headers(),
                                    patch_body(R"({"op":"set","target":"master","field":"mute","value":true})"));
                     open.expect_unchanged(c.name());
                     return sorvani::testing::Outputs{
                         {"reply", std::to_string(reply.status) + " " + reply.body + "\n"}};
                   });

TEST(SessionPatchRoute, AppliesSavesAndAnswersTheSession) {
  OpenStudio open;
  // The operations run in order, each on the result of the one before. On the master the limiter
  // is appended, the eq goes in at 0 and moves it to 1, the clip replaces it there, and removing 0
  // drops the eq, so only the clip is left.
  auto reply = call(
      open.studio.port(), "POST", "/api/app/session/patch", json_headers(),
      patch_body(R"({"op":"set","target":"track:kick","field":"gain_db","value":-6.5},)"
                 R"({"op":"set","target":"bus:music","field":"pan","value":-4},)"
                 R"({"op":"set","target":"master","field":"solo","value":true},)"
                 R"({"op":"insert","target":"master","effect":{"type":"limiter","ceiling_db":-0.3}},)"
                 R"({"op":"insert","target":"master","effect":{"type":"eq"},"index":0},)"
                 R"({"op":"update_insert","target":"master","index":1,"effect":{"type":"clip","bypass":true}},)"
                 R"({"op":"remove_insert","target":"master","index":0})"));
  ASSERT_EQ(reply.status, 200) << reply.body;

  Session expected = *sample_session();
  expected.tracks[0].strip.gain_db = -6.5;
  // The patch asked for -4; pan is held to its lower bound of -1 instead of being refused.
  expected.buses[0].strip.pan = -1;
  expected.master.solo = true;
  expected.master.inserts = {Insert{ClipParams{}, true}};
  EXPECT_EQ(reply.body, write_json_compact(expected));
  EXPECT_EQ(read_saved_file(open.file), write_json_pretty(expected));
  // Seven operations make one event, because the patch is saved and announced as a whole.
  EXPECT_EQ(open.studio.take_events(), std::vector<std::string>{kSessionEvent});
}

TEST(SessionPatchRoute, EmptyListStillSavesAndAnnounces) {
  OpenStudio open;
  // The patch changes nothing, so the file would look the same with or without a save. Removing it
  // first makes its return the proof that a save took place.
  stdfs::remove(open.file);
  auto reply = call(open.studio.port(), "POST", "/api/app/session/patch", json_headers(),
                    patch_body(""));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, write_json_compact(*sample_session()));
  EXPECT_EQ(read_saved_file(open.file), open.saved);
  EXPECT_EQ(open.studio.take_events(), std::vector<std::string>{kSessionEvent});
}

TEST(SessionPatchRoute, RefusalsApplyNothing) {
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string reply;
  };
  // The first case holds a valid gain change before the failing operation, so a gain left behind
  // would show. In the third both the target and the effect are bad, and the reply names the
  // effect, so that is read first. In the fourth the unknown "mute" is found while reading the
  // list, before the good operation ahead of it is applied; positions such as ops[1] count from 0.
  const Case cases[] = {
      {"second operation fails",
       patch_body(R"({"op":"set","target":"master","field":"gain_db","value":-3},)"
                  R"({"op":"remove_insert","target":"master","index":0})"),
       422, R"({"error":"master has no insert 0"})"},
      {"unknown target", patch_body(R"({"op":"set","target":"Master","field":"pan","value":0})"),
       422, R"({"error":"target Master: write master, track:<id> or bus:<id>"})"},
      {"effect unreadable",
       patch_body(R"({"op":"insert","target":"track:none","effect":null})"), 422,
       R"({"error":"effect: invalid type: null, expected struct Insert"})"},
      {"last operation does not read",
       patch_body(R"({"op":"set","target":"master","field":"mute","value":true},{"op":"mute"})"),
       422,
       "Failed to deserialize the JSON body into the target type: ops[1].op: unknown variant "
       "`mute`"},
      {"no ops", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `ops`"},
  };
  OpenStudio open;
  for (const auto& c : cases) {
    auto reply = call(open.studio.port(), "POST", "/api/app/session/patch", json_headers(), c.body);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.what << ": " << reply.body;
    open.expect_unchanged(c.what);
  }
}

TEST(SessionPatchRoute, ConcurrentPatchesAreNeverLost) {
  OpenStudio open;
  // Each patch starts from the session the one before it left: four
  // browsers inserting at once end with every insert in place. Each
  // browser's step goes to the next strip in turn, so the strips share the
  // inserts within their ceiling while every one sees patches of all four.
  constexpr int kClients = 4;
  // Five steps over four targets bring each client back to its first one. Client 0 visits
  // bus:music at steps 0 and 4 and the others visit it once each, which makes 5 inserts there; the
  // same holds for every strip, 20 in all.
  constexpr int kPatchesEach = 5;
  const std::vector<std::string> targets = {"bus:music", "master", "track:kick", "track:bass"};
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value because the loop changes it while threads are
    // running. The rest is captured by reference and outlives the threads, which are joined below.
    clients.emplace_back([&, c] {
      for (int step = 0; step < kPatchesEach; ++step) {
        const std::string& target = targets[static_cast<std::size_t>(c + step) % targets.size()];
        auto reply = call(open.studio.port(), "POST", "/api/app/session/patch", json_headers(),
                          patch_body(R"({"op":"insert","target":")" + target + R"(","effect":{"type":"width"}})"));
        // Threads only count failures, in an atomic; the check is made once, after they have
        // ended.
        if (reply.status != 200) ++refused;
      }
    });
  }
  // All threads must be done before the session is read, or the totals could miss patches still
  // under way.
  for (auto& client : clients) client.join();
  EXPECT_EQ(refused.load(), 0);
  auto session = open.studio.open_session();
  ASSERT_TRUE(session.has_value());
  std::size_t inserts = session->master.inserts.size();
  for (const Bus& bus : session->buses) inserts += bus.strip.inserts.size();
  for (const Track& track : session->tracks) inserts += track.strip.inserts.size();
  // A patch that started from an outdated session would overwrite another's insert and leave fewer
  // than 20, even with every reply a 200.
  EXPECT_EQ(inserts, std::size_t{kClients * kPatchesEach});
  EXPECT_EQ(session->buses[0].strip.inserts.size(), std::size_t{kPatchesEach});
  auto on_disk = project::load_session(open.file.parent_path());
  ASSERT_TRUE(on_disk.ok());
  // Equal texts show that the last file written holds the last session in memory, so saves did not
  // overtake one another.
  EXPECT_EQ(write_json_pretty(*on_disk), write_json_pretty(*session));
}

}  // namespace
}  // namespace sorvani::project
