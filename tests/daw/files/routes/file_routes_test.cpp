// The tree, browse and project file routes over real sockets.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json/value.h"
#include "daw/files/file_save.h"
#include "daw/project/folders.h"
#include "files_harness.h"
#include "records/render_report.h"
#include "support/files.h"
#include "support/text_cases.h"

namespace sorvani::files {
namespace {

using testing::bearer;
using testing::call;
using testing::FilesStudio;
using testing::kToken;
using testing::Reply;
using sorvani::testing::sample_session;
namespace stdfs = std::filesystem;

// The whole reply body of a request without a valid token, compared byte for byte.
const std::string kTokenError =
    R"({"error":"token missing or rejected; open the studio from its own window"})";
// Ends with CRLF so that further header lines, such as the one from bearer(), can be joined
// straight on.
constexpr std::string_view kJson = "Content-Type: application/json\r\n";

// Pastes both texts in without escaping, so the caller must pass them already escaped for JSON:
// "\\n" in a C++ literal travels as a JSON newline escape. Use put_text for text that should be
// escaped here.
std::string put_body(std::string_view path, std::string_view source) {
  std::string out = R"({"path":")";
  out += path;
  out += R"(","source":")";
  out += source;
  out += "\"}";
  return out;
}

// Sends the token by default; extra takes the place of that header, not of the JSON content type,
// which goes out every time.
Reply put(FilesStudio& studio, const std::string& body, std::string_view extra = bearer()) {
  return call(studio.port(), "PUT", "/api/app/file", std::string(kJson) + std::string(extra), body);
}

// Percent-encodes everything but unreserved characters.
std::string encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned so that those above 127 give a table index from 0 to 15. For 0xFF
  // both halves are 15, giving "%FF", and "/" (0x2F) becomes "%2F".
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The path is encoded whole, slashes included, so a test can send any bytes, even NUL or broken
// UTF-8, without breaking the request line.
Reply get_file(FilesStudio& studio, std::string_view path) {
  return call(studio.port(), "GET", "/api/app/file?path=" + encode(path), bearer());
}

TEST(TreeRoute, ListsTheProjectWithoutHiddenEntries) {
  FilesStudio studio;
  const auto& p = studio.project();
  testing::write_file(p / "session.json", "{}");
  testing::write_file(p / ".sorvani" / "state.json", "{}");
  testing::write_file(p / ".cache" / "x", "");
  testing::write_file(p / ".hidden.txt", "");
  testing::write_file(p / "keltra" / "targets.klx", "");
  testing::write_file(p / "keltra" / "sub" / "deep.klx", "");
  // A hidden file below the top level, which the listing has to leave out as well.
  testing::write_file(p / "keltra" / ".swap", "");
  stdfs::create_directories(p / "dornet");
  testing::write_file(p / "bounces" / "r0001" / "master.wav", "");

  const Reply reply = call(studio.port(), "GET", "/api/app/tree", bearer());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.get("Content-Type").value_or(""), "application/json");
  // The full body is compared, so order and shape are both held: folders before files on each
  // level, and no "children" key for the empty dornet.
  EXPECT_EQ(reply.body,
            R"([{"name":"bounces","path":"bounces","dir":true,"children":[)"
            R"({"name":"r0001","path":"bounces/r0001","dir":true,"children":[)"
            R"({"name":"master.wav","path":"bounces/r0001/master.wav","dir":false}]}]},)"
            R"({"name":"dornet","path":"dornet","dir":true},)"
            R"({"name":"keltra","path":"keltra","dir":true,"children":[)"
            R"({"name":"sub","path":"keltra/sub","dir":true,"children":[)"
            R"({"name":"deep.klx","path":"keltra/sub/deep.klx","dir":false}]},)"
            R"({"name":"targets.klx","path":"keltra/targets.klx","dir":false}]},)"
            R"({"name":"session.json","path":"session.json","dir":false}])");
}

TEST(TreeRoute, LinksOutOfTheProjectAreNotEntered) {
  FilesStudio studio;
  const auto& p = studio.project();
  testing::write_file(p / "session.json", "{}");
  // This name must not show up in the reply, although the library link leads to its folder.
  testing::write_file(studio.outside() / "secret.txt", "x");
  stdfs::create_directory_symlink("/usr", p / "system");
  stdfs::create_directory_symlink(studio.outside(), p / "library");

  const Reply reply = call(studio.port(), "GET", "/api/app/tree", bearer());
  EXPECT_EQ(reply.status, 200);
  // The empty program folders are the project's own, made when it opened.
  EXPECT_EQ(reply.body, R"([{"name":"bounces","path":"bounces","dir":true},)"
                        R"({"name":"dornet","path":"dornet","dir":true},)"
                        R"({"name":"keltra","path":"keltra","dir":true},)"
                        R"({"name":"library","path":"library","dir":true},)"
                        R"({"name":"system","path":"system","dir":true},)"
                        R"({"name":"session.json","path":"session.json","dir":false}])");
}

TEST(TreeRoute, NoProjectAndNoToken) {
  // No project is opened here. The tree route then answers 200 with an empty list, unlike the file
  // route, which answers 409.
  FilesStudio studio(false);
  const Reply empty = call(studio.port(), "GET", "/api/app/tree", bearer());
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]");
  // Only the header counts here: "t" is for media addresses.
  const Reply refused =
      call(studio.port(), "GET", "/api/app/tree?t=" + std::string(kToken));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, kTokenError);
}

TEST(BrowseRoute, ListsOneFolder) {
  FilesStudio studio;
  const auto dir = studio.outside() / "Stems";
  // The names mix upper and lower case, a hidden file, and two that are not audio: notes.txt and
  // notes.wave, whose extension merely begins like wav.
  for (const char* name : {"kick.WAV", "snare.wav", "pad.flac", "notes.txt", ".hidden.wav",
                           "Pad.Aiff", "notes.wave"}) {
    testing::write_file(dir / name, "x");
  }
  // A folder named like an audio file has to appear under "dirs" and count neither as audio nor
  // towards "wavs".
  stdfs::create_directories(dir / "loops.wav");
  stdfs::create_directories(dir / "Beta");
  stdfs::create_directories(dir / "alpha");
  stdfs::create_directories(dir / ".git");

  const std::string path = dir.string();
  // In a query both "+" and "%20" stand for a space, so the path arrives with one on either side,
  // and the reply must show it trimmed.
  const Reply reply =
      call(studio.port(), "GET", "/api/app/browse?path=+" + encode(path) + "%20", bearer());
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The audio names keep the listing's order, whatever it is.
  std::vector<std::string> audio;
  // Reads the folder the same way to learn the order the reply should have, because directory
  // order differs between file systems.
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    if (name == "kick.WAV" || name == "snare.wav" || name == "pad.flac" || name == "Pad.Aiff") {
      audio.push_back("\"" + name + "\"");
    }
  }
  std::string audio_json = "[";
  for (std::size_t i = 0; i < audio.size(); ++i) audio_json += (i ? "," : "") + audio[i];
  audio_json += "]";
  // "wavs" counts kick.WAV and snare.wav, while the flac and aiff files are audio without being
  // counted there. Folders are sorted by lower-cased name, which puts "alpha" before "Beta".
  EXPECT_EQ(reply.body, R"({"audio":)" + audio_json +
                            R"(,"dirs":["alpha","Beta","loops.wav"],"parent":")" +
                            studio.outside().string() + R"(","path":")" + path +
                            R"(","wavs":2})");
}

TEST(BrowseRoute, ChoosesAndRefusesFolders) {
  FilesStudio studio;
  testing::write_file(studio.outside() / "file.txt", "x");
  // Worked out from the environment, since the default folder depends on who runs the test.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  // The third column is a part of the body, not all of it, because a good listing depends on what
  // the machine holds. A path of only a space and a tab counts as none and gives the home folder;
  // a missing folder and a plain file both give 404.
  struct Case {
    std::string query;
    int status;
    std::string contains;
  } cases[] = {
      {"", 200, R"("path":")" + home + "\""},
      {"?path=%20%09", 200, R"("path":")" + home + "\""},
      {"?path=%2F", 200, R"("parent":null,"path":"/")"},
      {"?path=" + encode(studio.outside().string() + "/gone"), 404,
       R"({"error":"cannot read )" + studio.outside().string() + "/gone\"}"},
      {"?path=" + encode(studio.outside().string() + "/file.txt"), 404, "cannot read "},
      // Bytes that are not UTF-8 never reach the JSON reply as they are.
      {"?path=" + encode(studio.outside().string() + "/gone\xff"), 404,
       R"({"error":"cannot read )" + studio.outside().string() + "/gone\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    const Reply reply = call(studio.port(), "GET", "/api/app/browse" + c.query, bearer());
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_NE(reply.body.find(c.contains), std::string::npos) << c.query << " " << reply.body;
  }
  // A doubled "path" is refused for itself, before the token is looked at.
  const Reply doubled = call(studio.port(), "GET", "/api/app/browse?path=a&path=b");
  EXPECT_EQ(doubled.status, 400);
  // This refusal is plain text, not the JSON error object of the other replies.
  EXPECT_EQ(doubled.body, "Failed to deserialize query string: duplicate field `path`");
  // Here the query reads without trouble, so the missing token decides.
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/browse").status, 401);
}

TEST(FileRoutes, WriteThenRead) {
  FilesStudio studio;
  // Subscribed before the write, since the test expects to find that write's event.
  auto events = studio.subscribe();
  // The folders plans and new do not exist yet; the write makes them. The doubled backslash sends
  // a JSON newline escape, which must reach the disk as a real newline.
  const Reply written = put(studio, put_body("plans/new/first.plan", "line one\\nline two"));
  EXPECT_EQ(written.status, 200);
  // The digest of what the file holds now, the base of the next save.
  const std::string digest = text_digest("line one\nline two");
  EXPECT_EQ(written.body, R"({"ok":true,"digest":")" + digest + "\"}");
  EXPECT_EQ(sorvani::testing::read_text(studio.project() / "plans/new/first.plan"),
            "line one\nline two");
  // Exactly one event, carrying the path. Draining also empties the queue, so a later check sees
  // only what came after.
  EXPECT_EQ(testing::drain_events(events),
            (std::vector<std::string>{R"({"kind":"file","path":"plans/new/first.plan"})"}));

  // The read gives the same digest as the write did, so a client can take the base of its next
  // save from either reply.
  const Reply read = get_file(studio, "plans/new/first.plan");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body,
            R"({"path":"plans/new/first.plan","source":"line one\nline two","digest":")" + digest + "\"}");
  // The path comes back as sent, and other spellings reach the same file.
  for (const char* spelling : {"plans//new/first.plan", "plans/./new/first.PLAN",
                               "plans\\new\\first.plan"}) {
    // On a file system that tells case apart, first.PLAN is a second file, so it needs this text
    // of its own for the second spelling to find. The other two spellings reach first.plan.
    testing::write_file(studio.project() / "plans/new/first.PLAN", "line one\nline two");
    const Reply again = get_file(studio, spelling);
    EXPECT_EQ(again.status, 200) << spelling;
    EXPECT_NE(again.body.find("line two"), std::string::npos) << spelling;
  }
  // This file was not written, so the body must begin with the error object: find gives 0 only for
  // a match at the very start.
  EXPECT_EQ(get_file(studio, "a//b.md").body.find(R"({"error")"), 0u);
}

// request: "GET <path>" reads the file, "GET" alone asks without a path,
// "PUT <path>" writes "x" to it, in a project holding bad.txt (no UTF-8),
// notes.txt and a folder folder.md. answer: the status and the reply. A
// failed write tells no one and leaves notes.txt as it was.
SORVANI_TEXT_CASES(FileRouteFailures, "tests/daw/files/routes/cases/failures",
                   [](const sorvani::testing::TextCase& c) {
                     // Each case builds its own studio, so one case's writes cannot colour the
                     // next.
                     FilesStudio studio;
                     // Neither 0xFF nor 0xFE can occur in UTF-8, so the file exists and can be
                     // read but has no valid text to put into JSON.
                     testing::write_file(studio.project() / "bad.txt", "\xff\xfe");
                     testing::write_file(studio.project() / "notes.txt", "a file");
                     std::filesystem::create_directories(studio.project() / "folder.md");
                     auto events = studio.subscribe();
                     // at() throws when a case has no request line, so an empty case fails instead
                     // of passing unnoticed.
                     const std::string request = c.lines("request").at(0);
                     Reply reply;
                     if (request == "GET") {
                       reply = call(studio.port(), "GET", "/api/app/file", bearer());
                     } else if (request.starts_with("GET ")) {
                       // Both "GET " and "PUT " are four characters long, so the same offset
                       // leaves the path in either branch.
                       reply = get_file(studio, request.substr(4));
                     } else {
                       reply = put(studio, put_body(request.substr(4), "x"));
                       // Holds for any PUT in the case files, so a case whose write succeeds does
                       // not belong here: its file event would fail this line.
                       EXPECT_TRUE(testing::drain_events(events).empty());
                     }
                     // Checked for reads as well, after the request has been answered.
                     EXPECT_EQ(sorvani::testing::read_text(studio.project() / "notes.txt"), "a file");
                     return sorvani::testing::Outputs{
                         {"answer", std::to_string(reply.status) + " " + reply.body + "\n"}};
                   });

TEST(FileRoutes, AReadWithoutTheTokenIsRefused) {
  FilesStudio studio;
  // The file a.md does not exist either, yet the answer is 401 and not a missing file: without the
  // token a caller learns nothing about what the project holds.
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/file?path=a.md").status, 401);
}

// A path as a case writes it: "<outside>" stands for the secret file's
// absolute path outside the project, "\0" for a NUL byte.
std::string attack_path(std::string line, const stdfs::path& outside) {
  // Each pass searches from the start again, which ends because the path put in does not contain
  // the marker. The 9 is the length of "<outside>".
  for (std::size_t at; (at = line.find("<outside>")) != std::string::npos;) {
    line.replace(at, 9, (outside / "secret.md").string());
  }
  // Replaces the two typed characters, backslash and zero, by one real NUL, so "master.wav\0.md"
  // shrinks from 15 characters to 14. A std::string carries the NUL on, where a C string would end
  // at it.
  for (std::size_t at; (at = line.find("\\0")) != std::string::npos;) line.replace(at, 2, 1, '\0');
  return line;
}

// The path as a JSON body carries it.
std::string json_escaped(std::string_view path) {
  std::string escaped;
  // Escapes the backslash and NUL, the two special characters attack_path's notation deals with.
  // Quotes and other control characters pass through as they are, so a path holding one would need
  // a further branch here.
  for (const char c : path) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\0') {
      escaped += "\\u0000";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Every path a request may name is checked by every file route, and
// nothing outside the project is read or written. paths: one a line, as
// attack_path reads them; read and written: each path's answer from the
// read route and from the write route (the path sent in its JSON body).
SORVANI_TEXT_CASES(FilePathAttacks, "tests/daw/files/routes/cases/path_attacks",
                   [](const sorvani::testing::TextCase& c) {
                     FilesStudio studio;
                     const auto& p = studio.project();
                     testing::write_file(studio.outside() / "secret.md", "secret");
                     testing::write_file(p / ".git" / "b.md", "hidden");
                     testing::write_file(p / ".hidden.md", "hidden");
                     // Three ways out through links: a folder link, a link to an existing file,
                     // and a link to a file that does not exist.
                     stdfs::create_directory_symlink(studio.outside(), p / "out");
                     stdfs::create_symlink(studio.outside() / "secret.md", p / "leak.md");
                     // Opening this link for writing would create nowhere.md outside the project,
                     // although a check for an existing target would find nothing there.
                     stdfs::create_symlink(studio.outside() / "nowhere.md", p / "dangling.md");
                     std::string read, written;
                     for (const std::string& line : c.lines("paths")) {
                       const std::string attack = attack_path(line, studio.outside());
                       // Read and write share one studio, and the lines run in order, so anything
                       // an earlier line managed to write is still there for the later ones.
                       const Reply got = get_file(studio, attack);
                       // Labelled with the line as the case wrote it, which keeps the changing
                       // temporary path and raw NUL bytes out of the label.
                       read += line + ": " + std::to_string(got.status) + " " + got.body + "\n";
                       // put_body does not escape, so the path has to be escaped first; otherwise
                       // a backslash would be read as the start of a JSON escape and another path
                       // would be tested.
                       const Reply put_reply = put(studio, put_body(json_escaped(attack), "owned"));
                       written += line + ": " + std::to_string(put_reply.status) + " " +
                                  put_reply.body + "\n";
                     }
                     // Whatever the answers say, the disk is checked too: the secret keeps its
                     // text, the dangling link's target was not made and the hidden file is
                     // unchanged.
                     EXPECT_EQ(sorvani::testing::read_text(studio.outside() / "secret.md"), "secret");
                     EXPECT_FALSE(stdfs::exists(studio.outside() / "nowhere.md"));
                     EXPECT_EQ(sorvani::testing::read_text(p / ".hidden.md"), "hidden");
                     return sorvani::testing::Outputs{{"read", read}, {"written", written}};
                   });

TEST(FileRoutes, SessionJsonIsCheckedAndReloaded) {
  FilesStudio studio;
  const auto file = studio.project() / "session.json";
  // Text that is no session at all, so it is easy to see whether a refused save touched the file.
  testing::write_file(file, "old");
  auto events = studio.subscribe();

  // Arrives as {"name":1}: sound JSON, but a name must be a string. The 422 says where in the text
  // the reader stopped.
  const Reply refused = put(studio, put_body("session.json", "{\\\"name\\\":1}"));
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(refused.body.starts_with(R"({"error":"session.json: )")) << refused.body;
  EXPECT_NE(refused.body.find("line 1 column"), std::string::npos) << refused.body;
  EXPECT_EQ(sorvani::testing::read_text(file), "old");
  EXPECT_TRUE(testing::drain_events(events).empty());
  // The session in memory must survive the refusal as well, still with its empty name.
  EXPECT_EQ(studio.open_session()->name, "");

  // The backslashes in the raw string are sent as they stand, because put_body sets this text
  // inside a JSON string.
  const std::string session =
      R"({\"name\":\"Renamed\",\"sample_rate\":48000,\"tempo\":124.0,\"tracks\":[],)"
      R"(\"buses\":[],\"master\":{}})";
  const Reply accepted = put(studio, put_body("session.json", session));
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  // A session save tells of two things, in this order: the session changed, then the file did.
  EXPECT_EQ(testing::drain_events(events),
            (std::vector<std::string>{R"({"kind":"session"})",
                                      R"({"kind":"file","path":"session.json"})"}));
  ASSERT_TRUE(studio.open_session().has_value());
  EXPECT_EQ(studio.open_session()->name, "Renamed");
  EXPECT_NE(sorvani::testing::read_text(file).find("Renamed"), std::string::npos);

  // Another spelling is an ordinary text file.
  const Reply plain = put(studio, put_body("Session.json", "not a session"));
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(testing::drain_events(events),
            (std::vector<std::string>{R"({"kind":"file","path":"Session.json"})"}));
}

// session.json has one writer whatever the request calls it: every spelling
// that resolves to it goes through the session store and its validator, and
// a refusal is the session route's own, leaving disk, memory and the
// browsers untouched.
TEST(FileRoutes, EverySpellingOfSessionJsonGoesThroughTheSessionStore) {
  FilesStudio studio(true, *sample_session("demo"));
  const auto file = studio.project() / "session.json";
  // A relative link target is resolved from the folder of the link, so alias.json leads to the
  // project's own session.json.
  std::filesystem::create_symlink("session.json", studio.project() / "alias.json");
  const std::string before = sorvani::testing::read_text(file);
  auto events = studio.subscribe();

  // A session the reader takes but the validator refuses: no sample rate.
  Session invalid = *sample_session("broken");
  invalid.sample_rate = 0;
  std::string escaped = write_json_compact(invalid);
  // Puts a backslash before each quote. After an insert at position at, the quote itself sits at
  // at + 1, so the search goes on from at + 2; a smaller step would find the same quote forever.
  // This is enough only while the text holds no backslashes of its own.
  for (std::size_t at = 0; (at = escaped.find('"', at)) != std::string::npos; at += 2) {
    escaped.insert(at, "\\");
  }
  // The session route's answer to the same invalid session is the yardstick: each spelling below
  // must give this status and this body.
  const Reply route = call(studio.port(), "PUT", "/api/app/session",
                           std::string(kJson) + bearer(), write_json_compact(invalid));
  ASSERT_EQ(route.status, 422);
  EXPECT_EQ(route.body, R"({"error":"sample rate 0 Hz: a session runs at 8000 to 768000 Hz"})");

  // Trailing slashes, a trailing dot step and a link all resolve to session.json, so a check on
  // the sent text alone would let four of the five past the validator.
  for (const char* spelling :
       {"session.json", "session.json/", "session.json/.", "session.json//", "alias.json"}) {
    SCOPED_TRACE(spelling);
    const Reply refused = put(studio, put_body(spelling, escaped));
    EXPECT_EQ(refused.status, route.status);
    EXPECT_EQ(refused.body, route.body);
    EXPECT_EQ(sorvani::testing::read_text(file), before);
    // The link must still be a link. A save that put a new file in its place would leave two
    // separate documents, with the session store knowing one of them.
    EXPECT_TRUE(std::filesystem::is_symlink(studio.project() / "alias.json"));
    EXPECT_EQ(studio.open_session()->name, "demo");
    EXPECT_TRUE(testing::drain_events(events).empty());
  }

  // A valid one through another spelling is stored like any session change.
  std::string renamed = write_json_compact(*sample_session("renamed"));
  for (std::size_t at = 0; (at = renamed.find('"', at)) != std::string::npos; at += 2) {
    renamed.insert(at, "\\");
  }
  // Uses a spelling other than the plain name on purpose, so that the accepted path is tested
  // through resolving as well.
  const Reply accepted = put(studio, put_body("session.json//", renamed));
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(studio.open_session()->name, "renamed");
  EXPECT_EQ(sorvani::testing::read_text(file), write_json_compact(*sample_session("renamed")))
      << "the text as sent";
  // The file event repeats the path as the request spelled it, slashes and all, not the resolved
  // name.
  EXPECT_EQ(testing::drain_events(events),
            (std::vector<std::string>{R"({"kind":"session"})",
                                      R"({"kind":"file","path":"session.json//"})"}));
}

// A PUT body carrying `source` exactly, whatever its characters.
std::string put_text(std::string_view path, std::string_view source) {
  // The JSON writer does the escaping, so quotes, newlines and backslashes in the source arrive
  // unchanged, which put_body leaves to its caller.
  json::Value::Object body;
  body.emplace("path", json::Value(path));
  body.emplace("source", json::Value(source));
  return json::write_value_compact(json::Value(std::move(body)));
}

// session.json keeps the producer's text: their layout and their spelling
// of numbers, once it checks.
TEST(FileRoutes, SessionJsonIsSavedAsSent) {
  FilesStudio studio(true, *sample_session("demo"));
  // Indentation, doubled spaces, a number written 1.24e2 and a final newline are all things that
  // writing the parsed session out again would not keep.
  const std::string sent = "{\n  \"name\": \"Hand edited\",  \"sample_rate\": 48000,\n"
                           "  \"tempo\": 1.24e2, \"tracks\": [], \"buses\": [],\n"
                           "  \"master\": {}\n}\n";
  const Reply reply = put(studio, put_text("session.json", sent));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Compared byte for byte, so parsing may serve to check the text but not to rewrite it.
  EXPECT_EQ(sorvani::testing::read_text(studio.project() / "session.json"), sent);
  ASSERT_TRUE(studio.open_session().has_value());
  EXPECT_EQ(studio.open_session()->name, "Hand edited");
  // The session in memory comes from the same text: 1.24e2 reads as 124.0.
  EXPECT_EQ(studio.open_session()->tempo, 124.0);
}

// The studio's own documents in a project (a render's record, its curves,
// the session it rendered) take only text that reads as them: anything else
// is refused with 422, and disk, lists and browsers stay as they were.
TEST(FileRoutes, OwnedDocumentsTakeOnlyTextThatReadsAsThem) {
  FilesStudio studio(true, *sample_session("demo"));
  const stdfs::path revision = studio.project() / "bounces" / "r0001";
  RenderReport report;
  report.revision = "r0001";
  report.session = "demo";
  report.sample_rate = 48000;
  // Laid out with line breaks on disk, so it differs from the compact text saved further down even
  // where the fields agree.
  const std::string report_text = write_json_pretty(report);
  const std::string frames_text = R"({"t":[0.0],"rms_db":[-20.0]})";
  const std::string copy_text = write_json_compact(*sample_session("demo"));
  // Planted straight on disk, past the route and its checks, so the refusals below have valid
  // documents to protect.
  testing::write_file(revision / "render.json", report_text);
  testing::write_file(revision / "frames.json", frames_text);
  testing::write_file(revision / "session.json", copy_text);
  // Builds the list afresh on each call, so every comparison sees the state of that moment.
  const auto listed = [&] { return write_json_reply(project::list_render_reports(studio.project())); };
  const std::string list_before = listed();
  // Guards the checks below: if the report were not listed to begin with, an unchanged list would
  // prove nothing.
  ASSERT_NE(list_before, "[]");
  auto events = studio.subscribe();

  struct Case {
    const char* path;
    const char* source;
    const char* error_start;
  };
  // Some rows are broken JSON, others are sound JSON of the wrong shape, such as a number for the
  // revision or an array where curves need an object. The doubled slash in the second row shows
  // that the resolved path decides which reader applies.
  const Case cases[] = {
      {"bounces/r0001/render.json", "not json", "render.json: "},
      {"bounces/r0001//render.json", R"({"revision":1})", "render.json: "},
      {"bounces/r0001/frames.json", "[1,2]", "frames.json: expected an object of curves"},
      {"bounces/r0001/frames.json", "{", "frames.json: "},
      {"bounces/r0001/session.json", R"({"tracks":7})", "session.json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " <- " + c.source);
    const Reply reply = put(studio, put_text(c.path, c.source));
    EXPECT_EQ(reply.status, 422);
    EXPECT_TRUE(reply.body.starts_with(std::string(R"({"error":")") + c.error_start)) << reply.body;
    // All three documents are compared after every row, so a refusal aimed at one cannot have
    // changed another.
    EXPECT_EQ(sorvani::testing::read_text(revision / "render.json"), report_text);
    EXPECT_EQ(sorvani::testing::read_text(revision / "frames.json"), frames_text);
    EXPECT_EQ(sorvani::testing::read_text(revision / "session.json"), copy_text);
    EXPECT_EQ(listed(), list_before);
    EXPECT_TRUE(testing::drain_events(events).empty());
  }

  // Text that reads is kept as sent, and the list shows it.
  report.session = "renamed";
  // Another session name makes the change visible in the list, and the compact layout shows that
  // the sent text is stored without being laid out again.
  const std::string renamed = json::write_json_compact(report);
  const Reply accepted = put(studio, put_text("bounces/r0001/render.json", renamed));
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(sorvani::testing::read_text(revision / "render.json"), renamed);
  EXPECT_NE(listed().find("renamed"), std::string::npos);
  // One file event and nothing else: the five refusals left none behind, and a render's record is
  // not the open session, so no session event is sent.
  EXPECT_EQ(testing::drain_events(events),
            (std::vector<std::string>{R"({"kind":"file","path":"bounces/r0001/render.json"})"}));

  // Names beside the studio's own are the producer's files.
  EXPECT_EQ(put(studio, put_text("bounces/r0001/notes.json", "not json")).status, 200);
  EXPECT_EQ(put(studio, put_text("bounces/render.json", "not json")).status, 200);
}

TEST(FileRoutes, PutRefusals) {
  FilesStudio studio;
  // The rows fix the order of the checks: first the token, then the content type, then the body.
  // "not json" without a token therefore gives 401, and a good body without the JSON type gives
  // 415 before it is read.
  struct Case {
    std::string headers;
    std::string body;
    int status;
  } cases[] = {
      {std::string(kJson), put_body("a.md", "x"), 401},                // no token
      {std::string(kJson), "not json", 401},                           // token first
      {bearer(), put_body("a.md", "x"), 415},                          // no JSON type
      {std::string(kJson) + bearer(), R"({"path":"a.md"})", 422},      // source missing
      {std::string(kJson) + bearer(), R"(["a.md","x"])", 200},         // the array form
      {std::string(kJson) + bearer(), R"({"path":"a.md","path":"b.md","source":""})", 422},
  };
  for (const auto& c : cases) {
    const Reply reply = call(studio.port(), "PUT", "/api/app/file", c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
  }
  // With no project open both routes refuse with an error, where the tree route gives an empty
  // list.
  FilesStudio closed(false);
  EXPECT_EQ(put(closed, put_body("a.md", "x")).body, R"({"error":"no project open"})");
  // The token is sent here, so the 409 comes from the closed project and not from a failed login.
  EXPECT_EQ(call(closed.port(), "GET", "/api/app/file?path=a.md", bearer()).status, 409);
}

}  // namespace
}  // namespace sorvani::files
