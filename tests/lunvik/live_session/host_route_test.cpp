// Hosting the open set, its refusals (case files) and the master's peer
// router with its authentication, over real sockets on 127.0.0.0/8. The
// Tailscale program is the stand-in of tools/fake_tailscale, put first on
// the PATH.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/fs/fs.h"
#include "base/json/value.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/last_set.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/peer_auth.h"
#include "lunvik/live_session/routes/host_route.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/peer/peer_state.h"
#include "server/state/helpers.h"
#include "support/source_paths.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::live_session {
namespace {

namespace stdfs = std::filesystem;
using sorvani::testing::HttpReply;
using sorvani::testing::Outputs;
using sorvani::testing::TestStudio;
using sorvani::testing::TextCase;

constexpr const char* kHostVariables[] = {"FAKE_TAILSCALE_OUTPUT", "FAKE_TAILSCALE_HANG",
                                          "FAKE_TAILSCALE_CALLS", "FAKE_TAILSCALE_WAIT_FOR",
                                          "SORVANI_P2P_RELAY_ONLY"};

// The PATH of the test, with the stand-in first or with no Tailscale at all.
class HostPath {
 public:
  // getenv gives null for an unset variable, which a std::string cannot be built from. The value
  // is copied because a later setenv may invalidate the pointer.
  HostPath() : saved_(::getenv("PATH") ? ::getenv("PATH") : "") {}
  ~HostPath() {
    ::setenv("PATH", saved_.c_str(), 1);
    // These are removed whatever they held before, so that one case's settings do not steer the
    // next test in this process.
    for (const char* name : kHostVariables) ::unsetenv(name);
  }
  void with_fake_tailscale() {
    const std::string fake = std::string(sorvani::testing::source_dir()) + "/tools/fake_tailscale";
    ::setenv("PATH", (fake + ":" + saved_).c_str(), 1);
  }
  // The PATH becomes one empty folder, so a lookup finds no program at all, not just no Tailscale.
  void without_tailscale() { ::setenv("PATH", empty_.path().c_str(), 1); }

 private:
  // An unset PATH is saved as an empty string, and the destructor then sets an empty PATH.
  std::string saved_;
  // A member, so the folder exists for as long as the PATH may name it: the destructor's body
  // restores the PATH before the members go.
  sorvani::testing::TempFolder empty_;
};

// Makes the parent folders first, so a test can place files under live/ before hosting has created
// it. An existing file is replaced.
void write_host_file(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the next request reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// Creates the set "dusk" and opens it.
void open_dusk(TestStudio& studio) {
  Result<SetFile> made = studio.state().subsystems.get<live::SetStore>().create_blocking("dusk");
  // A fatal assertion in a helper ends the helper, not the test that called it; the test goes on
  // without the set.
  ASSERT_TRUE(made.ok()) << made.error().message;
}

stdfs::path dusk_folder(TestStudio& studio) { return studio.home() / "sets" / "dusk"; }

// Puts a session straight into the studio's state, with no listener and no files behind it. A
// session already there is replaced.
void hold_session(TestStudio& studio, LiveSession session) {
  LiveWriteGuard held = live_state(studio.state()).live.write_blocking();
  held->emplace(std::move(session));
}

// Looks at the state itself rather than at the status route, so the checks do not depend on
// another route's answer.
bool session_held(TestStudio& studio) {
  LiveReadGuard held = live_state(studio.state()).live.read_blocking();
  return held->has_value();
}

// Posts to the studio's own port. The peer routes answer on the port named by the reply's addr.
HttpReply host(TestStudio& studio, std::string_view body, bool token = true) {
  const std::string headers =
      token ? sorvani::testing::json_headers() : "Content-Type: application/json\r\n";
  return sorvani::testing::call(studio.port(), "POST", "/api/app/live/host", headers, body);
}

// An unreadable body records a failure and yields a default value, so the caller carries on after
// it.
json::Value reply_value(const HttpReply& reply) {
  json::ReadResult<json::Value> value = json::parse_value(reply.body);
  EXPECT_TRUE(value.ok()) << reply.body;
  return value.ok() ? value.value() : json::Value();
}

// ---- refusals

void host_case_setup(TestStudio& studio, HostPath& path, const std::string& line) {
  if (line == "set") return open_dusk(studio);
  // The set is opened while its file is still good and the file is overwritten afterwards, so the
  // studio has an open set whose text no longer checks.
  if (line == "set that does not check") {
    open_dusk(studio);
    return write_host_file(dusk_folder(studio) / "set.mix", "this is ( not a set\n");
  }
  // Written empty, so what the case expects can rest on the file being there but not on its
  // content.
  if (line == "guest copy") return write_host_file(dusk_folder(studio) / "live/guest.json", "");
  if (line.starts_with("program ")) {
    // "program NAME BYTES [of C]": a program of BYTES bytes of C (else "y").
    std::istringstream words(line.substr(8));
    std::string name, of;
    std::size_t bytes = 0;
    char fill = 'y';
    // "program x.klx 5 of z" writes zzzzz. For "program x.klx 5" the read of "of" fails, and a
    // failed stream leaves fill alone, so the file is yyyyy.
    words >> name >> bytes >> of >> fill;
    return write_host_file(dusk_folder(studio) / name, std::string(bytes, fill));
  }
  // Both lines hold a session of a set named "other"; the role is the one difference between them.
  if (line == "hosted" || line == "following") {
    LiveSession session;
    session.set = "other";
    session.is_guest = line == "following";
    return hold_session(studio, std::move(session));
  }
  if (line == "no tailscale") return path.without_tailscale();
  if (line == "relay only") {
    ::setenv("SORVANI_P2P_RELAY_ONLY", "1", 1);
    return;
  }
  if (line.starts_with("tailscale prints ")) {
    path.with_fake_tailscale();
    ::setenv("FAKE_TAILSCALE_OUTPUT", line.substr(17).c_str(), 1);
    return;
  }
  // A misspelt setup line fails the case, which would otherwise run against a state it did not ask
  // for.
  ADD_FAILURE() << "unknown setup: " << line;
}

// Each case: its setup lines, the request's body or its "long name" (and
// how it is sent);
// the reply as its status and body. No refusal leaves a session behind.
SORVANI_TEXT_CASES(HostRefusals, "tests/lunvik/live_session/cases/host", [](const TextCase& c) {
  // Declared before the studio and so destroyed after it: the environment stays as the case set it
  // until the studio is gone.
  HostPath path;
  TestStudio studio;
  // Without a setup section the lambda does not run and the value is false, which is right for a
  // fresh studio. Otherwise the lines run in their order, since a later one may build on an
  // earlier one, and the state they leave is noted.
  const bool held_before = c.find("setup") && [&] {
    for (const std::string& line : c.lines("setup")) host_case_setup(studio, path, line);
    return session_held(studio);
  }();
  // The section's text ends in a newline, so the comparisons include it. One choice leaves the
  // token out, the other sends the bearer header in place of the JSON ones.
  const std::string* sent_as = c.find("sent");
  std::string headers = sorvani::testing::json_headers();
  if (sent_as && *sent_as == "without token\n") headers = "Content-Type: application/json\r\n";
  if (sent_as && *sent_as == "as text\n") headers = sorvani::testing::bearer();
  // "long name": "<n> <character>", a body of that name alone, too long
  // to keep in the file.
  std::string body;
  if (const std::string* long_name = c.find("long name")) {
    const std::size_t blank = long_name->find(' ');
    // "3 a" gives the body {"name": "aaa"}. One char is taken after the blank, so the repeated
    // character has to be a single byte.
    body = R"({"name": ")" + std::string(std::stoul(long_name->substr(0, blank)), long_name->at(blank + 1)) + R"("})";
  } else {
    body = c.text("body");
  }
  const HttpReply reply = sorvani::testing::call(studio.port(), "POST", "/api/app/live/host",
                                                 headers, body);
  // Compared with the state before the request, not with false: a refusal must neither leave a new
  // session nor drop the one that the setup put there.
  EXPECT_EQ(session_held(studio), held_before);
  return Outputs{{"reply", std::to_string(reply.status) + "\n" + reply.body + "\n"}};
});

// ---- hosting

bool accepts_connections(const std::string& address, std::uint16_t port) {
  // The overload with an error code reports a refused connection as a value instead of throwing.
  // The socket closes on return, so a probe does not keep its connection.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address(address), port}, error);
  return !error;
}

// A listener closed by an aborted task closes soon, not at once.
bool stops_listening(const std::string& address, std::uint16_t port) {
  // Gives up after 500 tries with 10 ms between them, about five seconds, and returns at the first
  // failed connect.
  for (int i = 0; i < 500; ++i) {
    if (!accepts_connections(address, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The path is a fixture member, so it outlives the studio that a test makes in its body.
class Hosting : public ::testing::Test {
 protected:
  HostPath path_;
};

TEST_F(Hosting, OnALoopbackAddressStartsTheRecordAndServesThePeerRoutes) {
  TestStudio studio;
  open_dusk(studio);
  // The files are written in the opposite order to the one expected below, and one lies in a
  // subfolder: the record lists them by path, a/c.klx before b.klx.
  write_host_file(dusk_folder(studio) / "b.klx", "b\n");
  write_host_file(dusk_folder(studio) / "a/c.klx", "c\n");
  // Drops the events of opening the set, so the later check sees those that hosting sent.
  studio.take_events();
  // Port 0 lets the system pick a free port, so the reply has to name the real one.
  const HttpReply reply = host(studio, R"({"addr": "127.0.0.1:0", "name": " dj "})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json::Value view = reply_value(reply);
  const std::string addr = view.find("addr")->as_string();
  ASSERT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
  EXPECT_NE(addr, "127.0.0.1:0");
  EXPECT_EQ(view.find("status")->as_string(), "hosting on " + addr);
  // The name is kept with its blanks.
  EXPECT_EQ(view.find("me")->as_string(), " dj ");
  EXPECT_EQ(view.find("role")->as_string(), "host");
  std::vector<std::string> kinds;
  for (const json::Value& entry : view.find("entries")->as_array()) {
    // There is no blank after "by" because the name brings its own: " dj " gives "by dj ". The
    // tracks entry has an empty text, hence the two blanks after its kind.
    kinds.push_back(entry.find("kind")->as_string() + " " + entry.find("text")->as_string() + " by" +
                    entry.find("by")->as_string());
  }
  // A new set states no tempo: it is hosted with the one its check plays it
  // at (120 without decks), after its set line.
  std::string mix = fs::read_file(dusk_folder(studio) / "set.mix").value();
  // The line goes in right after the first line break. The text was read from disk after hosting
  // and has no such line, so the tempo is stated in the record's entry while set.mix stays as it
  // was.
  mix.insert(mix.find('\n') + 1, "tempo 120  -- stated when the set was hosted\n");
  EXPECT_EQ(kinds, (std::vector<std::string>{"tracks  by dj ", "file a/c.klx by dj ",
                                             "file b.klx by dj ", "mix " + mix + " by dj "}));
  EXPECT_EQ(studio.take_events(),
            (std::vector<std::string>{R"({"kind":"live"})", R"({"kind":"set"})"}));
  // The status route shows the same session, and the files hold it.
  const HttpReply status =
      sorvani::testing::call(studio.port(), "GET", "/api/app/live", sorvani::testing::bearer());
  EXPECT_EQ(reply_value(status).find("addr")->as_string(), addr);
  EXPECT_TRUE(stdfs::exists(dusk_folder(studio) / "live/record.json"));
  // The list of friends is written on hosting even though nobody has been invited yet.
  EXPECT_EQ(fs::read_file(dusk_folder(studio) / "live/peers.json").value(), "[]");
  // The tailnet server answers the peer router (no route of its own: 404).
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(addr.substr(10)));
  EXPECT_EQ(sorvani::testing::call(port, "GET", "/peer/nothing").status, 404);
}

TEST_F(Hosting, KeepsTheFriendsOfAnEarlierHostingAndDropsUnreadableOnes) {
  TestStudio studio;
  open_dusk(studio);
  const stdfs::path peers = dusk_folder(studio) / "live/peers.json";
  write_host_file(peers, R"([{"name": "ana", "invite": "i", "token": "t", "joined": true, "revoked": false}])");
  ASSERT_EQ(host(studio, R"({"addr": "127.0.0.1:0"})").status, 200);
  EXPECT_NE(fs::read_file(peers).value().find("\"ana\""), std::string::npos);
  { live_state(studio.state()).live.write_blocking()->reset(); }  // as if ended
  // An array cut off in the middle. Hosting still succeeds and writes an empty list over it.
  write_host_file(peers, "[{\"name\": ");
  ASSERT_EQ(host(studio, R"({"addr": "127.0.0.1:0"})").status, 200);
  EXPECT_EQ(fs::read_file(peers).value(), "[]");
  // A friend's name that is no player name does not read either: it would
  // be shown as who acted on every studio of the set.
  for (const std::string_view name : {R"(\u202eana)", R"(ana\u2029)", "anaanaanaanaanaanaanaanaanaanaanaanaanaan"}) {
    { live_state(studio.state()).live.write_blocking()->reset(); }
    // The names are raw strings, so the file holds the JSON escapes and reading it produces the
    // characters: U+202E turns the text direction and U+2029 separates paragraphs. The third name
    // is plain but long.
    write_host_file(peers, R"([{"name": ")" + std::string(name) +
                               R"(", "invite": "i", "token": "t", "joined": true, "revoked": false}])");
    const HttpReply hosted = host(studio, R"({"addr": "127.0.0.1:0"})");
    ASSERT_EQ(hosted.status, 200) << hosted.body;
    EXPECT_TRUE(reply_value(hosted).find("peers")->as_array().empty()) << name;
  }
}

TEST_F(Hosting, ReopensTheLastSetWhenNoneIsOpen) {
  TestStudio studio;
  const stdfs::path sets = studio.home() / "sets";
  // The set is made and noted on disk, past the studio's SetStore, so the running studio has no
  // set open when the request comes.
  ASSERT_TRUE(live::create_set(sets, "dusk").ok());
  ASSERT_TRUE(live::remember_last_set(sets, "dusk").ok());
  const HttpReply reply = host(studio, R"({"addr": "127.0.0.1:0"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply_value(reply).find("set")->as_string(), "dusk");
}

TEST_F(Hosting, ATakenPortIsRefusedWithTheSystemsText) {
  TestStudio studio;
  open_dusk(studio);
  boost::asio::io_context io;
  // The constructor binds and listens at once, on a free port chosen by the system. The acceptor
  // stays alive through the request, which keeps the port taken.
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string addr = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  const HttpReply reply = host(studio, R"({"addr": ")" + addr + R"("})");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply_value(reply).find("error")->as_string(),
            "cannot listen on " + addr + ": " + fs::os_error_text(EADDRINUSE));
  EXPECT_FALSE(session_held(studio));
}

TEST_F(Hosting, AFailedSaveAnswers500AndStoresNothing) {
  TestStudio studio;
  open_dusk(studio);
  // A plain file under the name of the folder makes creating anything below it fail.
  write_host_file(dusk_folder(studio) / "live", "a file where the live folder goes");
  const HttpReply reply = host(studio, R"({"addr": "127.0.0.1:0"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(reply_value(reply).find("error")->as_string().starts_with("could not save the live files: "))
      << reply.body;
  EXPECT_FALSE(session_held(studio));
}

TEST_F(Hosting, TheTailscaleKeywordListensOnTheProgramsAddress) {
  path_.with_fake_tailscale();
  ::setenv("FAKE_TAILSCALE_OUTPUT", "Tailscale says hello\r\n127.31.41.59\r\n", 1);
  TestStudio studio;
  open_dusk(studio);
  const HttpReply reply = host(studio, R"({"addr": " tailscale "})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply_value(reply).find("addr")->as_string(), "127.31.41.59:7790");
}

TEST_F(Hosting, ASessionThatAppearedMeanwhileStaysAndTheLateHostIsRefused) {
  sorvani::testing::TempFolder signals;
  path_.with_fake_tailscale();
  ::setenv("FAKE_TAILSCALE_OUTPUT", "127.27.18.28\n", 1);
  ::setenv("FAKE_TAILSCALE_CALLS", signals.file("calls").c_str(), 1);
  ::setenv("FAKE_TAILSCALE_WAIT_FOR", signals.file("go").c_str(), 1);
  TestStudio studio;
  open_dusk(studio);
  // Written by the thread and read after the join, so it needs no lock.
  HttpReply late;
  std::thread slow([&] { late = host(studio, R"({"addr": "tailscale"})"); });
  // The first request waits inside the Tailscale program; another hosts.
  for (int i = 0; i < 500 && !stdfs::exists(signals.file("calls")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const HttpReply first = host(studio, R"({"addr": "127.0.0.1:0"})");
  // Written once the second request has its reply, which means its session is in place before the
  // slow one continues.
  write_host_file(signals / "go", "");
  // The join comes before the assertions: a fatal one would leave the test with the thread still
  // joinable, and its destructor would end the process.
  slow.join();
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(reply_value(late).find("error")->as_string(),
            "a live set is already running here: end it first");
  const HttpReply status =
      sorvani::testing::call(studio.port(), "GET", "/api/app/live", sorvani::testing::bearer());
  EXPECT_EQ(reply_value(status).find("addr")->as_string(), reply_value(first).find("addr")->as_string());
  // The late request's listener went with it.
  EXPECT_TRUE(stops_listening("127.27.18.28", 7790));
}

// ---- the peer router and its authentication

void whoami_routes(http::Router& router, std::shared_ptr<server::AppState> state) {
  // Echoes the sender that peer_endpoint passes on, so a test can see which friend a token was
  // taken for. The test names need no JSON escaping.
  router.get("/peer/whoami",
             peer_endpoint(state, [](std::shared_ptr<server::AppState>, http::Request&,
                                     std::string sender) -> boost::asio::awaitable<http::Response> {
               co_return http::json_reply("{\"sender\":\"" + sender + "\"}");
             }));
}

class PeerAuthentication : public ::testing::Test {
 protected:
  void SetUp() override {
    open_dusk(studio_);
    // Registered before hosting, so the route is there from the listener's first request.
    register_peer_routes(studio_.state(), whoami_routes);
    const HttpReply reply = host(studio_, R"({"addr": "127.0.0.1:0"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string addr = reply_value(reply).find("addr")->as_string();
    port_ = static_cast<std::uint16_t>(std::stoi(addr.substr(10)));
    // One friend in each state: ana has joined, bo joined and was revoked, cy was invited and has
    // no digest yet. The session holds digests, while the requests send the tokens themselves.
    set_friends({Peer{"ana", "i", live::sha256_hex("ana-token"), true, false},
                 Peer{"bo", "i", live::sha256_hex("bo-token"), true, true},
                 Peer{"cy", "i", std::nullopt, false, false}});
  }

  // Replaces the whole list in the held session, so a session must exist. The listener keeps
  // running and peers.json is not touched.
  void set_friends(std::vector<Peer> peers) {
    LiveWriteGuard held = live_state(studio_.state()).live.write_blocking();
    (*held)->peers = std::move(peers);
  }

  // The status, and the sender when the route answered.
  std::string whoami(std::string_view header_lines) {
    const HttpReply reply = sorvani::testing::call(port_, "GET", "/peer/whoami", header_lines);
    // The texts of the refusals are checked here, so the tests can compare the bare "401" and
    // "403".
    if (reply.status == 401) {
      EXPECT_EQ(reply_value(reply).find("error")->as_string(), kPeerTokenRejected);
      return "401";
    }
    if (reply.status == 403) {
      EXPECT_EQ(reply_value(reply).find("error")->as_string(), kRemovedFromSet);
      return "403";
    }
    return std::to_string(reply.status) + " " + reply_value(reply).find("sender")->as_string();
  }

  TestStudio studio_;
  std::uint16_t port_ = 0;
};

TEST_F(PeerAuthentication, OnlyAFriendsCurrentTokenAsBearerOpensAPeerRoute) {
  // Blanks and tabs around the token are dropped, but "Bearer" must have its capital and the token
  // must match as a whole. The digest is refused because what arrives is hashed before the
  // comparison, so a digest would be hashed a second time.
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: Bearer ana-token\r\n", "200 ana"},
      {"Authorization: Bearer    ana-token   \r\n", "200 ana"},
      {"Authorization: Bearer \tana-token\r\n", "200 ana"},
      {"Authorization: bearer ana-token\r\n", "401"},
      {"Authorization: Bearer\r\n", "401"},
      {"Authorization: Bearer \r\n", "401"},
      {"Authorization: Bearer ana-token\xc3\xa9\r\n", "401"},
      {"Authorization: Bearer ana-tokenx\r\n", "401"},
      {"Authorization: Bearer bo-token\r\n", "403"},  // revoked: told so
      {"Authorization: Bearer " + std::string(sorvani::testing::kStudioToken) + "\r\n", "401"},
      {"Authorization: Bearer " + live::sha256_hex("ana-token") + "\r\n", "401"},  // the digest itself
      {"", "401"},
  };
  for (const auto& [headers, expected] : cases) EXPECT_EQ(whoami(headers), expected) << headers;
}

TEST_F(PeerAuthentication, ANewJoinReplacesTheOldTokenAndRevokingEndsItAtOnce) {
  set_friends({Peer{"ana", "i", live::sha256_hex("second"), true, false}});
  EXPECT_EQ(whoami("Authorization: Bearer ana-token\r\n"), "401");
  EXPECT_EQ(whoami("Authorization: Bearer second\r\n"), "200 ana");
  // The revoked entry keeps its digest, which is what lets the answer be 403 for this token and
  // 401 for an unknown one.
  set_friends({Peer{"ana", "i", live::sha256_hex("second"), true, true}});
  EXPECT_EQ(whoami("Authorization: Bearer second\r\n"), "403");
  EXPECT_EQ(whoami("Authorization: Bearer ana-token\r\n"), "401") << "only the last token tells the removal";
  // A friend revoked before its digest was kept is refused as a stranger.
  set_friends({Peer{"ana", "i", std::nullopt, true, true}});
  EXPECT_EQ(whoami("Authorization: Bearer second\r\n"), "401");
}

TEST_F(PeerAuthentication, APeerTokenNeverOpensABrowserRoute) {
  // The same token opens /peer/whoami on port_. Here it goes to the studio's own port, where the
  // browser's token counts.
  const HttpReply reply = sorvani::testing::call(studio_.port(), "GET", "/api/app/live",
                                                 "Authorization: Bearer ana-token\r\n");
  EXPECT_EQ(reply.status, 401);
}

TEST_F(PeerAuthentication, TheEndpointLetsGuestsInOnlyWhileASetIsHostedHere) {
  peer::PeerState& peers = studio_.state().subsystems.get<peer::PeerState>();
  auto hosts = [&] { return studio_.run([&] { return peers.hooks.hosts_live_set(); }).value(); };
  EXPECT_TRUE(hosts());
  { live_state(studio_.state()).live.write_blocking()->value().is_guest = true; }
  // A session is still held, but a guest's, so its presence alone does not let peers in.
  EXPECT_FALSE(hosts());
  { live_state(studio_.state()).live.write_blocking()->reset(); }
  EXPECT_FALSE(hosts());
  // The router it serves carries the registered routes.
  std::shared_ptr<const http::Router> router = peers.hooks.peer_router();
  // Asks the router directly, without a connection or a token. Dispatch just finds the endpoint,
  // and the token check would come when it is called.
  http::Request head;
  head.method = http::Method::Get;
  head.path = "/peer/whoami";
  EXPECT_NE(router->dispatch(head).endpoint, nullptr);
}

// ---- the listener's ceilings

// A client on 127.0.0.0/8 that connects from `source` and sends `bytes`.
int listener_test_connect(const std::string& source, std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks one and the bind fixes nothing but the source
  // address. The listener counts connections by that address.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << source;
  // MSG_NOSIGNAL makes a send on a closed connection an error instead of a SIGPIPE that would end
  // the test process.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  // The caller owns the descriptor and closes it.
  return fd;
}

// What the server sends before it closes (or the first reply's worth).
std::string listener_test_answer(int fd) {
  std::string answer;
  char chunk[4096];
  for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
    answer.append(chunk, static_cast<std::size_t>(got));
    // A connection that is kept alive would leave recv waiting, so a blank line followed later by
    // a closing brace counts as a whole JSON reply.
    if (answer.find("\r\n\r\n") != std::string::npos && answer.ends_with("}")) break;
  }
  return answer;
}

// A route that holds its request until released: the connection that
// asked is busy, never one a newcomer may close.
struct HeldRequests {
  // Counts the requests that have reached the route. Atomic because the server changes it while
  // the test polls it.
  std::atomic<int> entered{0};
  std::atomic<bool> released{false};
};

boost::asio::awaitable<http::Response> listener_test_hold(std::shared_ptr<HeldRequests> held) {
  ++held->entered;
  // Waits on a timer instead of sleeping, so the thread stays free to take the other connections
  // while many requests are held.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!held->released) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return http::json_reply("{}");
}

// Global because hold_routes is a plain function that cannot capture anything. The count and the
// flag are not reset, so another test would need an object of its own.
std::shared_ptr<HeldRequests> listener_test_held = std::make_shared<HeldRequests>();

void hold_routes(http::Router& router, std::shared_ptr<server::AppState>) {
  // open_access lets the request in without a token, so the clients can send a bare GET.
  router.get("/peer/hold", http::open_access(http::Endpoint([](http::Request&) {
               return listener_test_hold(listener_test_held);
             })));
}

// The listener of a set hosted on an address holds no more connections
// from one address, and no more in all, than its ceilings: a newcomer past
// one while every connection is busy is refused with the ceiling named,
// and other addresses are still served while only one address is full.
TEST_F(Hosting, TheListenerCapsConnectionsPerAddressAndInAll) {
  TestStudio studio;
  open_dusk(studio);
  register_peer_routes(studio.state(), hold_routes);
  const HttpReply reply = host(studio, R"({"addr": "127.0.0.1:0"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(reply_value(reply).find("addr")->as_string().substr(10)));
  constexpr std::string_view kHold = "GET /peer/hold HTTP/1.1\r\nHost: master\r\n\r\n";
  // Asks for the connection to be closed, so the answer can be read to its end.
  constexpr std::string_view kOther = "GET /peer/nothing HTTP/1.1\r\nHost: master\r\nConnection: close\r\n\r\n";
  std::vector<int> held;
  auto hold_from = [&](const std::string& source, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) held.push_back(listener_test_connect(source, port, kHold));
  };
  auto holding = [&](std::size_t count) {
    // Waits for at most 12000 times 5 ms, about a minute. The equality afterwards also fails when
    // more requests got in than expected.
    for (int i = 0; i < 12000 && listener_test_held->entered < static_cast<int>(count); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return listener_test_held->entered == static_cast<int>(count);
  };
  auto answer_from = [&](const std::string& source) {
    const int fd = listener_test_connect(source, port, kOther);
    std::string answer = listener_test_answer(fd);
    ::close(fd);
    return answer;
  };

  hold_from("127.0.0.1", kPeerListenerConnectionsPerAddress);
  // The newcomer may come once all of these are inside the route. One that is still idle could be
  // closed to make room, and nothing would be refused.
  ASSERT_TRUE(holding(kPeerListenerConnectionsPerAddress));
  // The path has no route and would give 404 if it were served, so a 503 shows that the ceiling
  // answered.
  const std::string refused = answer_from("127.0.0.1");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  EXPECT_NE(refused.find("the studio takes at most 16 connections from one address at once; try again shortly"),
            std::string::npos)
      << refused;
  // Held rather than answered: a connection the server is still closing
  // would count against its address, or the whole, when the rest arrive.
  hold_from("127.0.0.2", 1);
  ASSERT_TRUE(holding(kPeerListenerConnectionsPerAddress + 1)) << "another address is served";

  for (int address = 3; held.size() < kPeerListenerConnections; ++address) {
    hold_from("127.0.0." + std::to_string(address),
              std::min(kPeerListenerConnectionsPerAddress, kPeerListenerConnections - held.size()));
  }
  ASSERT_TRUE(holding(kPeerListenerConnections));
  // An address that holds nothing yet, so the ceiling for the whole is the one that refuses it.
  const std::string full = answer_from("127.0.0.100");
  EXPECT_TRUE(full.starts_with("HTTP/1.1 503")) << full;
  EXPECT_NE(full.find("the studio has too many open connections; try again shortly"), std::string::npos) << full;

  listener_test_held->released = true;
  for (const int fd : held) {
    // Each held connection still gets its reply, so none was closed in favour of a newcomer.
    EXPECT_TRUE(listener_test_answer(fd).starts_with("HTTP/1.1 200"));
    ::close(fd);
  }
}

TEST(PeerAuthenticationState, AGuestOrNoSessionKnowsNoFriend) {
  LiveSession guest;
  // The friend has joined and the digest matches, so the role alone makes the lookup fail. The
  // same session finds ana once the flag is cleared.
  guest.is_guest = true;
  guest.peers.push_back(Peer{"ana", "i", live::sha256_hex("t"), true, false});
  EXPECT_FALSE(friend_with_token(guest, live::sha256_hex("t")));
  guest.is_guest = false;
  EXPECT_EQ(friend_with_token(guest, live::sha256_hex("t")).value_or(""), "ana");
  EXPECT_TRUE(digests_equal("abc", "abc"));
  EXPECT_FALSE(digests_equal("abc", "abd"));
  // The shorter text is a prefix of the longer one, so the lengths have to count too.
  EXPECT_FALSE(digests_equal("abc", "abcd"));
}

}  // namespace
}  // namespace sorvani::live_session
