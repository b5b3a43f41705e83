// Listing and opening projects over real sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "route_harness.h"

namespace sorvani::project {
namespace {

using testing::bearer;
using testing::call;
using testing::json_headers;
using testing::sample_session;
using testing::Studio;
namespace stdfs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a comparison with expected text also catches a missing file.
std::string read_whole(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_whole(const stdfs::path& file, const std::string& text) {
  stdfs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The project and session events, leaving out those of the jobs an open
// starts in the background.
std::vector<std::string> project_events(Studio& studio) {
  // Events arrive as JSON text and are matched by substring, which relies on the compact form with
  // no space after the colon.
  auto events = studio.take_events();
  std::erase_if(events, [](const std::string& e) {
    return e.find(R"("kind":"project")") == std::string::npos &&
           e.find(R"("kind":"session")") == std::string::npos;
  });
  return events;
}

TEST(ProjectRoutes, ListsProjectsInByteOrder) {
  Studio studio;
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/projects", bearer()).body, "[]");
  studio.add_project("alpha", *sample_session());
  studio.add_project("Zeta", *sample_session());
  // A folder without a session.json must stay out of the reply.
  stdfs::create_directories(studio.projects() / "notes");
  auto reply = call(studio.port(), "GET", "/api/app/projects", bearer());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"(["Zeta","alpha"])");
}

TEST(ProjectRoutes, OpenLoadsRemembersAndAnnounces) {
  Studio studio;
  studio.open_directly("first", *sample_session("first"));
  // The folder is "demo" but the session inside is named "second". The two names keep apart what
  // is checked below: the event and last_project carry the folder's name, while the session route
  // answers with the session's own.
  const auto dir = studio.add_project("demo", *sample_session("second"));

  auto reply = call(studio.port(), "POST", "/api/app/projects/open", json_headers(),
                    R"({"name":"demo"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  // The comparison is exact, so the remembered name has no newline after it.
  EXPECT_EQ(read_whole(studio.home() / ".sorvani" / "last_project"), "demo");
  EXPECT_EQ(project_events(studio), std::vector<std::string>{R"({"kind":"project","name":"demo"})"});
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/session", bearer()).body,
            write_json_compact(*sample_session("second")));
  EXPECT_TRUE(stdfs::is_directory(dir / "plans")) << "the example plan is seeded on open";

  // The array form reads the same; opening the open project again is allowed.
  reply = call(studio.port(), "POST", "/api/app/projects/open", json_headers(), R"(["demo"])");
  EXPECT_EQ(reply.status, 200);
}

TEST(ProjectRoutes, OpenRefusalsChangeNothing) {
  Studio studio;
  studio.open_directly("first", *sample_session("first"));
  // Gives last_project a known value, so that a refused open which wrote to it would show.
  write_whole(studio.home() / ".sorvani" / "last_project", "first");
  // Differs from the requested "demo" only in its capital, so the 404 shows that names are matched
  // with case.
  studio.add_project("Demo", *sample_session());
  // This text is 12 characters long, and the reader reports the first absent field at the closing
  // brace, hence column 12 in the expected reply.
  write_whole(studio.projects() / "broken" / "session.json", R"({"name":"x"})");
  // A rate of 0 is still a well-formed number: the file reads, and the refusal comes from the
  // range check, with no line or column in its message.
  Session zero_rate = *sample_session();
  zero_rate.sample_rate = 0;
  studio.add_project("odd", zero_rate);
  (void)studio.take_events();

  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  // The three 404 cases quote the name back as it was sent, even when it is empty or climbs out of
  // the folder. Errors in the session file are JSON objects, while errors in the request body are
  // plain text.
  const Case cases[] = {
      {R"({"name":"demo"})", 404, R"({"error":"no project demo"})"},
      {R"({"name":""})", 404, R"({"error":"no project "})"},
      {R"({"name":"../first"})", 404, R"({"error":"no project ../first"})"},
      {R"({"name":"broken"})", 422, R"({"error":"session.json: missing field `sample_rate` at line 1 column 12"})"},
      {R"({"name":"odd"})", 422,
       R"({"error":"session.json: sample rate 0 Hz: a session runs at 8000 to 768000 Hz"})"},
      {R"({"name":7})", 422, "Failed to deserialize the JSON body into the target type: name: invalid type"},
      {"{", 400, "Failed to parse the request body as JSON: "},
  };
  for (const auto& c : cases) {
    auto reply = call(studio.port(), "POST", "/api/app/projects/open", json_headers(), c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    // The last two cases give only the start of the reply, so the body is cut to the expected
    // length before comparing.
    EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.body << ": " << reply.body;
    auto open = studio.open_session();
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->name, "first") << c.body;
    EXPECT_EQ(read_whole(studio.home() / ".sorvani" / "last_project"), "first") << c.body;
    // Events from the setup were taken before the loop, so whatever turns up here comes from the
    // refused request.
    EXPECT_TRUE(studio.take_events().empty()) << c.body;
  }
}

}  // namespace
}  // namespace sorvani::project
