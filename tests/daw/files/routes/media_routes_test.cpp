// The media routes: what each one finds, and the checks before it serves.

#include <gtest/gtest.h>

#include "files_harness.h"

namespace sorvani::files {
namespace {

using testing::bearer;
using testing::call;
using testing::FilesStudio;
using testing::kToken;
using testing::Reply;
namespace stdfs = std::filesystem;

const std::string kT = "t=" + std::string(kToken);
const std::string kMediaTokenError =
    R"({"error":"token missing or rejected; open the studio from its own window"})";

std::string error_body(std::string_view message) {
  return R"({"error":")" + std::string(message) + R"("})";
}

// Tracks whose files lie outside the project, where an import keeps them,
// and a reference master.
Session imported_session(const stdfs::path& outside) {
  Session session;
  session.name = "demo";
  Track bass;
  bass.id = "Bass";
  bass.file = (outside / "bass.wav").string();
  Track first;
  first.id = "kick";
  first.file = (outside / "kick-a.wav").string();
  Track second = first;
  second.file = (outside / "kick-b.wav").string();
  session.tracks = {bass, first, second};
  Reference reference;
  reference.file = (outside / "master.flac").string();
  session.reference = reference;
  return session;
}

class MediaRoutes : public ::testing::Test {
 protected:
  MediaRoutes() : studio_(true, Session{}) {}

  void SetUp() override {
    const auto& p = studio_.project();
    testing::write_file(p / "bounces" / "r3" / "master.wav", "master");
    testing::write_file(p / "bounces" / "r3" / "session.json", "{}");
    testing::write_file(p / "bounces" / "mix.2" / "x.wav", "mix2");
    testing::write_file(p / "bounces" / "plans" / "verse-lift" / "pass-1.wav", "pass1");
    testing::write_file(p / "bounces" / "plans" / "mix.2" / "pass-2.wav", "pass2");
    testing::write_file(p / "examples" / ".decoded" / "kick_01.wav", "decoded");
  }

  Reply get(const std::string& target, std::string_view headers = {}) {
    return call(studio_.port(), "GET", target, headers);
  }

  FilesStudio studio_;
};

TEST_F(MediaRoutes, ServesProjectAudioByCheckedNames) {
  struct Case {
    std::string target;
    std::string body;
    bool no_cache;
  } cases[] = {
      {"/media/bounce/r3/master.wav", "master", true},
      {"/media/bounce/r3/session.json", "{}", true},
      {"/media/bounce/mix.2/x.wav", "mix2", true},
      {"/media/plan/verse-lift/pass-1.wav", "pass1", true},
      {"/media/plan/mix.2/pass-2.wav", "pass2", true},
      {"/media/example/kick_01", "decoded", false},
  };
  for (const auto& c : cases) {
    const Reply reply = get(c.target + "?" + kT);
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.headers.contains("Cache-Control"), c.no_cache) << c.target;
    if (c.no_cache) {
      EXPECT_EQ(reply.headers.get("Cache-Control").value_or(""), "no-cache") << c.target;
    }
  }
  EXPECT_EQ(get("/media/bounce/r3/session.json?" + kT).headers.get("Content-Type").value_or(""),
            "application/json");
}

TEST_F(MediaRoutes, RefusesBadNamesBeforeLookingAtTheProject) {
  const char* targets[] = {
      "/media/bounce/r3/frames.json",     "/media/bounce/r3/render.json",
      "/media/bounce/r3/MASTER.WAV",      "/media/bounce/r3/master.wav.bak",
      "/media/bounce/r3/.wav",            "/media/bounce/r3/wav",
      "/media/bounce/.r3/master.wav",     "/media/bounce/../master.wav",
      "/media/bounce/r3%2F..%2Fr4/x.wav", "/media/bounce/r3/..%2F..%2Fsession.json",
      "/media/bounce/r3/a%00.wav",        "/media/bounce/r3/C:%5Cx.wav",
      "/media/plan/verse-lift/pass-1.WAV", "/media/plan/verse-lift/plan.json",
      "/media/plan/verse-lift/.wav",      "/media/plan/verse-lift/pass-1.wav.bak",
      "/media/plan/.hidden/pass-1.wav",   "/media/plan/..%2F..%2Fbounces/pass-1.wav",
      "/media/example/kick.wav",          "/media/example/kick%2001",
      "/media/example/..%2Fkick",         "/media/example/%2Fetc%2Fpasswd",
  };
  for (const char* target : targets) {
    const Reply reply = get(std::string(target) + "?" + kT);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(reply.body, error_body("bad name")) << target;
    EXPECT_FALSE(reply.headers.contains("Cache-Control")) << target;
  }
  // Names longer than any file's name can be are bad names too, not a
  // failure of the file system.
  const std::string long_name(5000, 'a');
  for (const std::string& target : {"/media/plan/" + long_name + "/a.wav", "/media/example/" + long_name,
                                    "/media/bounce/" + long_name + "/master.wav",
                                    "/media/bounce/r3/" + long_name + ".wav"}) {
    const Reply reply = get(target + "?" + kT);
    EXPECT_EQ(reply.status, 400) << target.substr(0, 20);
    EXPECT_EQ(reply.body, error_body("bad name")) << target.substr(0, 20);
  }
}

TEST_F(MediaRoutes, TokenRules) {
  const std::string target = "/media/bounce/r3/master.wav";
  const std::string wrong_header = "Authorization: Bearer tok_wrongwrongwrongwrongwrong\r\n";
  struct Case {
    std::string target;
    std::string headers;
    int status;
  } cases[] = {
      {target, "", 401},
      {target + "?t=nope", "", 401},
      {target + "?" + kT, "", 200},
      {target, bearer(), 200},
      {target + "?" + kT, wrong_header, 401},       // a usable wrong header wins
      {target + "?" + kT, "Authorization: Basic abc\r\n", 200},
      {"/media/bounce/r3/MASTER.WAV?t=nope", "", 401},  // the token before the name
      {target + "?" + kT + "&" + kT, "", 400},           // "t" twice
  };
  for (const auto& c : cases) {
    const Reply reply = get(c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.target << " / " << c.headers;
    if (c.status == 401) {
      EXPECT_EQ(reply.body, kMediaTokenError) << c.target;
    }
  }
  const Reply doubled = get(target + "?" + kT + "&" + kT);
  EXPECT_TRUE(doubled.body.starts_with("Failed to deserialize query string: ")) << doubled.body;
}

TEST_F(MediaRoutes, SymlinkOutOfTheProjectIsNotServed) {
  testing::write_file(studio_.outside() / "secret.wav", "secret");
  stdfs::create_directory_symlink(studio_.outside(), studio_.project() / "bounces" / "r9");
  stdfs::create_symlink(studio_.outside() / "secret.wav",
                        studio_.project() / "bounces" / "r3" / "leak.wav");
  for (const char* target : {"/media/bounce/r9/secret.wav", "/media/bounce/r3/leak.wav"}) {
    const Reply reply = get(std::string(target) + "?" + kT);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "") << target;
  }
}

TEST(MediaRoutesNoProject, AnswersPerRoute) {
  FilesStudio studio(false);
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/media/reference", 404, error_body("no reference")},
      {"/media/stem/kick", 409, error_body("no project open")},
      {"/media/bounce/r3/master.wav", 409, error_body("no project open")},
      {"/media/plan/a/pass-1.wav", 409, error_body("no project open")},
      {"/media/example/kick", 409, error_body("no project open")},
      {"/media/bounce/r3/x.json", 400, error_body("bad name")},  // the name before the project
  };
  for (const auto& c : cases) {
    const Reply reply = call(studio.port(), "GET", c.target + "?" + kT);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

TEST(MediaRoutesSession, StemsAndReferenceComeFromTheSession) {
  sorvani::testing::TempFolder outside;
  testing::write_file(outside / "bass.wav", "bass");
  testing::write_file(outside / "kick-a.wav", "kick-a");
  testing::write_file(outside / "kick-b.wav", "kick-b");
  testing::write_file(outside / "master.flac", "flac");
  FilesStudio studio(true, imported_session(outside.path()));
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/media/stem/Bass", 200, "bass"},
      {"/media/stem/bass", 404, error_body("no such track")},  // case counts
      {"/media/stem/kick", 200, "kick-a"},                      // the first of two
      {"/media/stem/..%2Fbass.wav", 404, error_body("no such track")},
      {"/media/stem/%FF", 400, ""},  // not UTF-8 once decoded: refused as plain text
      {"/media/reference", 200, "flac"},
  };
  for (const auto& c : cases) {
    const Reply reply = call(studio.port(), "GET", c.target + "?" + kT);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.status != 400) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    } else {
      EXPECT_EQ(reply.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
    }
    EXPECT_FALSE(reply.headers.contains("Cache-Control")) << c.target;
  }
  EXPECT_EQ(call(studio.port(), "GET", "/media/reference?" + kT).headers.get("Content-Type"),
            "audio/flac");
  EXPECT_EQ(call(studio.port(), "HEAD", "/media/stem/Bass?" + kT).body, "");
}

TEST(MediaRoutesSession, SessionWithoutReferenceAndMissingStemFile) {
  sorvani::testing::TempFolder outside;
  Session session = imported_session(outside.path());
  session.reference.reset();
  FilesStudio studio(true, session);
  const Reply reference = call(studio.port(), "GET", "/media/reference?" + kT);
  EXPECT_EQ(reference.status, 404);
  EXPECT_EQ(reference.body, error_body("no reference"));
  const Reply stem = call(studio.port(), "GET", "/media/stem/Bass?" + kT);
  EXPECT_EQ(stem.status, 404);
  EXPECT_EQ(stem.body, "");  // the serving's own plain answer
}

}  // namespace
}  // namespace sorvani::files
