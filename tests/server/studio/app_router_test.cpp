// The app router over a real socket: the token check and its 401 reply,
// the info, projects and quit routes, the browser page fallback and the
// JSON 404 under /api and /media.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/http/message.h"
#include "daw/render/render_state.h"
#include "studio_harness.h"

namespace sorvani::server {
namespace {

using testing::bearer;
using testing::call;
using testing::kToken;
using testing::Reply;
using testing::Studio;
using testing::StudioOptions;
namespace stdfs = std::filesystem;

// Compared byte for byte, so a change in the wording or the JSON spacing of the refusal fails the
// tests that use it.
constexpr std::string_view kRejected =
    R"({"error":"token missing or rejected; open the studio from its own window"})";

// A folder counts as a project here through its session.json; an empty object is enough for the
// listings, which the tests compare by folder name.
void make_project(const stdfs::path& projects, const std::string& name) {
  stdfs::create_directories(projects / name);
  std::ofstream(projects / name / "session.json") << "{}";
}

// A reply without the header gives an empty string, so the comparison fails with a readable
// message instead of reading an absent value.
std::string content_type(const Reply& r) {
  return std::string(r.headers.get("Content-Type").value_or(""));
}

// One request that must get a 401. The target and headers are strings because some are built from
// the token at run time; headers holds raw lines, each with its own CRLF.
struct RefusedCase {
  const char* what;
  const char* method;
  std::string target;
  std::string headers;
  std::string body;
};

// The last case carries the proof about the body: its JSON is cut off after one brace, so a route
// that parsed first would complain about the JSON and not the token. It goes to the quit route,
// hence the check that no shutdown followed.
TEST(AppRouter, RefusesRequestsWithoutThePairingTokenBeforeReadingTheBody) {
  Studio studio;
  const std::string token(kToken);
  std::string wrong = token;
  // Changes the last byte only, so the length and every earlier byte still match and a comparison
  // that stops early would let it through. The choice between x and y makes sure the byte differs
  // whatever the token ends in.
  wrong.back() = wrong.back() == 'x' ? 'y' : 'x';
  const RefusedCase cases[] = {
      {"no header", "GET", "/api/app/info", "", ""},
      {"lower-case scheme", "GET", "/api/app/info", "Authorization: bearer " + token + "\r\n", ""},
      {"token only in the query", "GET", "/api/app/info?t=" + token, "", ""},
      {"scheme without token", "GET", "/api/app/info", "Authorization: Bearer \r\n", ""},
      {"one wrong byte", "GET", "/api/app/info", "Authorization: Bearer " + wrong + "\r\n", ""},
      {"non-ASCII byte in the header", "GET", "/api/app/info",
       "Authorization: Bearer " + token + "\xc3\xa9\r\n", ""},
      {"projects without token", "GET", "/api/app/projects", "", ""},
      {"malformed body", "POST", "/api/app/quit", "Content-Type: application/json\r\n", "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = call(studio.port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(content_type(r), "application/json");
    EXPECT_EQ(r.body, kRejected);
  }
  EXPECT_EQ(studio.shutdowns(), 0);
}

// The routes whose address the browser hands to an audio element, an event
// source or a download declare that they take the token from the query;
// every other route takes it from the header only. (The touchpad's event
// stream is left out of the first list: its reply never ends.)
TEST(AppRouter, OnlyTheStreamedRoutesTakeTheTokenFromTheQuery) {
  Studio studio;
  const std::string t = "t=" + std::string(kToken);
  // No project or set is opened, so these routes may well answer with an error of their own; only
  // a 401 would mean the query token was not taken.
  for (const std::string target :
       {"/api/app/pad/source?" + t, "/api/app/pad/bed?" + t, "/api/app/set/bounce?" + t,
        "/api/app/touchpad/info?" + t, "/media/stem/a?" + t}) {
    SCOPED_TRACE(target);
    EXPECT_NE(call(studio.port(), "GET", target).status, 401);
  }
  // The last two are streamed routes with a wrong token and with none: reading the query does not
  // waive the check. The touchpad stream can stand here because a refusal, unlike the stream,
  // ends.
  for (const std::string target :
       {"/api/app/info?" + t, "/api/app/projects?" + t, "/api/app/session?" + t,
        "/api/app/pad/history?" + t, std::string("/api/app/touchpad?t=wrong"),
        std::string("/api/app/pad/source")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(call(studio.port(), "GET", target).status, 401);
  }
}

TEST(AppRouter, InfoDescribesTheStudio) {
  auto assistant = std::make_shared<assist::AssistantState>();
  assistant->providers = assist::built_in_providers();
  // Only the first provider gets a key, so the expected list shows both forms: available with its
  // source, and unavailable with a null source.
  assistant->providers[0].key = "sk-test";
  assistant->providers[0].key_source = "environment";
  StudioOptions options;
  options.assistant = assistant;
  Studio studio(std::move(options));
  // Made as b then A, yet expected as A then b, so the order cannot come from creation. The third
  // folder has no session.json and must not appear.
  make_project(studio.state().projects_dir, "b");
  make_project(studio.state().projects_dir, "A");
  stdfs::create_directories(studio.state().projects_dir / "not-a-project");
  // Quoted by the JSON writer because a path may hold characters that need escaping.
  const std::string home = http::json_quote(studio.home().native());
  const std::string providers =
      R"([{"available":true,"id":"openai","key_source":"environment","label":"OpenAI"},)"
      R"({"available":false,"id":"deepseek","key_source":null,"label":"DeepSeek"}])";

  // Trailing white space after the token is trimmed away.
  Reply r = call(studio.port(), "GET", "/api/app/info",
                 "Authorization: Bearer " + std::string(kToken) + "  \r\n");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(content_type(r), "application/json");
  EXPECT_EQ(r.body, R"({"home":)" + home + R"(,"project":null,"projects":["A","b"],"providers":)" +
                        providers + R"(,"rendering":false,"version":"0.2.0"})");

  // Opening a project and beginning a render change just two fields of the second reply: project
  // goes from null to "b" and rendering from false to true.
  studio.open_directly("b");
  studio.state().subsystems.get<render::RenderState>().try_begin();
  r = call(studio.port(), "GET", "/api/app/info", bearer());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"home":)" + home + R"(,"project":"b","projects":["A","b"],"providers":)" +
                        providers + R"(,"rendering":true,"version":"0.2.0"})");
}

// A missing projects folder must read as an empty list, not as an error. The two keys can be
// searched for as one piece because the reply writes them side by side.
TEST(AppRouter, InfoWithoutProjectsFolderOrProviders) {
  Studio studio;
  stdfs::remove_all(studio.state().projects_dir);
  const Reply r = call(studio.port(), "GET", "/api/app/info", bearer());
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("projects":[],"providers":[],)"), std::string::npos) << r.body;
}

// Byte order puts capitals first: A is 65, a is 97 and b is 98. The folders are made in another
// order, so the route has to sort.
TEST(AppRouter, ProjectsListsTheProjectFoldersInByteOrder) {
  Studio studio;
  for (const char* name : {"b", "A", "a"}) make_project(studio.state().projects_dir, name);
  const Reply r = call(studio.port(), "GET", "/api/app/projects", bearer());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"(["A","a","b"])");
}

// Returns the record's path so that a test can check afterwards whether the quit removed it.
stdfs::path write_instance_record(const stdfs::path& home) {
  const stdfs::path record = home / ".sorvani" / "studio.json";
  stdfs::create_directories(record.parent_path());
  std::ofstream(record) << R"({"pid":1,"token":"x","port":7749})";
  return record;
}

TEST(AppRouter, QuitIsRefusedWhileRendering) {
  Studio studio;
  const stdfs::path record = write_instance_record(studio.home());
  // Marks a render as running without starting one, and nothing here ends it, so the state holds
  // for the whole test.
  studio.state().subsystems.get<render::RenderState>().try_begin();
  const Reply r = call(studio.port(), "POST", "/api/app/quit",
                       bearer() + "Content-Type: application/json\r\n", "{}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"a render is running; quit when it has finished"})");
  // A refused quit starts nothing: give a started job ample time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(studio.shutdowns(), 0);
  EXPECT_TRUE(stdfs::exists(record));
  // The studio must still serve requests after the refusal, not merely have kept its record.
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/projects", bearer()).status, 200);
}

TEST(AppRouter, QuitAnswersThenRemovesTheRecordAndEndsTheStudioOnce) {
  Studio studio;
  const stdfs::path record = write_instance_record(studio.home());
  ::testing::internal::CaptureStdout();
  // Both requests must be answered with ok, whether or not the first job has already run by the
  // time the second arrives; the single shutdown and the single printed line are checked after the
  // loop.
  for (int i = 0; i < 2; ++i) {
    const Reply r = call(studio.port(), "POST", "/api/app/quit",
                         bearer() + "Content-Type: application/json\r\n", "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
  }
  // The reply comes before the work is done, so the test has to wait for the shutdown before it
  // looks at the record or the output.
  ASSERT_TRUE(studio.wait_for_shutdown());
  // The second job finds the studio already ending.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(studio.shutdowns(), 1);
  EXPECT_FALSE(stdfs::exists(record));
  EXPECT_EQ(out, "  quit from the page\n");
}

TEST(AppRouter, QuitWithoutInstanceRecordStillEnds) {
  Studio studio;
  ::testing::internal::CaptureStdout();
  // Sent with neither a body nor a content type, so the route must need neither. The job's output
  // is captured only to keep it out of the test's own.
  EXPECT_EQ(call(studio.port(), "POST", "/api/app/quit", bearer()).status, 200);
  EXPECT_TRUE(studio.wait_for_shutdown());
  ::testing::internal::GetCapturedStdout();
}

TEST(AppRouter, ServesTheBrowserPageOnEveryOtherPath) {
  Studio studio;
  // Covers an empty segment, a query and an asset name the studio may not have: each gets the page
  // itself and not a 404.
  for (const char* target : {"/", "//", "/index.html", "/some/page?x=1", "/assets/index-old.js"}) {
    SCOPED_TRACE(target);
    const Reply r = call(studio.port(), "GET", target);  // no token needed
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(content_type(r), "text/html");
    EXPECT_EQ(r.headers.get("Cache-Control").value_or(""), "no-cache");
    EXPECT_NE(r.body.find("<title>Sorvani Studio</title>"), std::string::npos);
  }
  const Reply page = call(studio.port(), "GET", "/");
  const Reply head = call(studio.port(), "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(content_type(head), "text/html");
  // HEAD has to announce the length that GET really sends while sending no bytes, so the length is
  // taken from the GET body.
  EXPECT_EQ(head.headers.get("Content-Length").value_or(""), std::to_string(page.body.size()));
  EXPECT_TRUE(head.body.empty());
  // Any method reaches the page.
  EXPECT_EQ(call(studio.port(), "POST", "/somewhere").status, 200);
}

TEST(AppRouter, UnknownApiAndMediaPathsAnswerJson404) {
  Studio studio;
  for (const char* target : {"/api/app/nope", "/media/nope", "/api/assist/nope", "/media/nope/deeper"}) {
    SCOPED_TRACE(target);
    // Tried with and without the token: an unknown path is a 404 either way, where a known route
    // without it would be a 401. Only the start of the body is compared, as the wording may
    // differ.
    for (const std::string& headers : {std::string(), bearer()}) {
      const Reply r = call(studio.port(), "GET", target, headers);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(content_type(r), "application/json");
      EXPECT_TRUE(r.body.starts_with(R"({"error":)")) << r.body;
    }
  }
}

TEST(AppRouter, KnownPathWithAnotherMethodIs405) {
  Studio studio;
  // The token is sent so that a refusal for lack of it cannot hide the answer about the method.
  const Reply r = call(studio.port(), "GET", "/api/app/quit", bearer());
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.headers.get("Allow").value_or(""), "POST");
  EXPECT_EQ(studio.shutdowns(), 0);
}

// With both routers in one server, the checks go through the app's own refusal text, a route with
// the token, the page on a path neither router names, and the 404 under /api, which the page
// fallback must not swallow.
TEST(AppRouter, MergedAfterTheKernelRouterKeepsItsFallbackAndRefusals) {
  StudioOptions options;
  options.kernel_routes = true;
  Studio studio(std::move(options));
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/info").body, kRejected);
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/info", bearer()).status, 200);
  const Reply page = call(studio.port(), "GET", "/projects/demo");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(content_type(page), "text/html");
  EXPECT_EQ(call(studio.port(), "GET", "/api/nope", bearer()).status, 404);
  // The kernel's own routes answer in the kernel's own form.
  EXPECT_EQ(call(studio.port(), "GET", "/api/status").status, 401);
}

}  // namespace
}  // namespace sorvani::server
