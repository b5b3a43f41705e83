// End-to-end runs of the built `sorvani`: the studio, its hand-over and
// quit, serve, analyse and the subcommands not in this build.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <thread>
#include <utility>

#include "app/startup/held_project.h"
#include "app/startup/instance.h"
#include "daemon_process.h"
#include "graph/runtime_record.h"
#include "base/json/value.h"
#include "support/files.h"
#include "support/in_the_way.h"
#include "support/programs.h"
#include "support/shown_paths.h"
#include "support/temp_folder.h"
#include "support/source_paths.h"
#include "support/text_cases.h"
#include "studio/home/project_hold.h"

namespace sorvani::app {
namespace {

using namespace std::chrono_literals;
using sorvani::testing::read_text;
using sorvani::testing::TempFolder;
using sorvani::testing::write_text;
using namespace testing;

// A runtime record with `nodes` nodes and `executed` executed entries.
void write_runtime_record(const std::filesystem::path& root, int nodes, int executed) {
  RuntimeSnapshot snapshot;
  for (int i = 0; i < nodes; ++i) {
    const std::string name = "node" + std::to_string(i);
    snapshot.nodes[name] = Node{name, {}, {}};
  }
  for (int i = 0; i < executed; ++i) snapshot.executed.push_back("chunk" + std::to_string(i));
  ASSERT_TRUE(graph::save_runtime_snapshot_file(graph::runtime_record_file(root), snapshot).ok());
}

const std::filesystem::path kSeedFixtures =
    std::filesystem::path(SORVANI_SOURCE_DIR) / "tests/studio/seed/fixtures";

// Waits until the home's studio.json names a studio that answers with its
// token; `record` is then that studio's.
bool wait_for_answering_record(const std::filesystem::path& home, std::optional<Instance>& record) {
  return wait_until([&] {
    auto read = read_instance(read_text(home / ".sorvani/studio.json"));
    if (!read) return false;
    record = read.value();
    return http_request("GET", record->port, "/api/app/info", record->token).status == 200;
  });
}

std::map<std::string, std::string> home_env(const TempFolder& folder, const std::filesystem::path& home) {
  return {{"SORVANI_HOME", home.string()}, {"HOME", folder.file("profile")}};
}

// The first studio on `home`, in <folder>/first, once its record names it
// and it answers there; `record` is then its record.
std::unique_ptr<ChildProcess> start_first_studio(const TempFolder& folder,
                                                 const std::map<std::string, std::string>& env,
                                                 const std::filesystem::path& home,
                                                 std::optional<Instance>& record) {
  std::filesystem::create_directories(folder / "first");
  auto first = std::make_unique<ChildProcess>(
      daemon_program(), std::vector<std::string>{"studio", "--no-browser", "--port", "0"}, folder / "first", env);
  if (!wait_for_answering_record(home, record)) record.reset();
  return first;
}

// A studio started on a fresh home; killed when the test ends.
class StudioRun {
 public:
  explicit StudioRun(const TempFolder& folder, std::vector<std::string> extra = {},
                     const std::filesystem::path& home_name = "home")
      : home_(folder / home_name.string()) {
    std::vector<std::string> args = {"studio", "--no-browser"};
    args.insert(args.end(), extra.begin(), extra.end());
    child_.emplace(daemon_program(), args, folder.path(),
                   std::map<std::string, std::string>{{"SORVANI_HOME", home_.string()},
                                                      {"HOME", folder.file("profile")}});
  }

  // Waits for the banner's last line in the studio log.
  bool wait_for_banner() {
    return wait_until([this] { return log().find("to stop it.\n\n") != std::string::npos; });
  }
  std::string log() const { return read_text(home_ / ".sorvani/studio.log"); }
  std::optional<Instance> record() const {
    auto read = read_instance(read_text(home_ / ".sorvani/studio.json"));
    if (!read) return std::nullopt;
    return read.value();
  }
  const std::filesystem::path& home() const { return home_; }
  ChildProcess& child() { return *child_; }

 private:
  std::filesystem::path home_;
  std::optional<ChildProcess> child_;
};

TEST(StudioProgram, ServesTheHomeHandsOverAndQuits) {
  TempFolder folder;
  StudioRun studio(folder, {"--port", "0"});
  ASSERT_TRUE(studio.wait_for_banner()) << studio.log() << studio.child().err();
  auto record = studio.record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pid, static_cast<std::uint32_t>(studio.child().pid()));
  EXPECT_EQ(record->token.size(), 27u);

  // The banner went to the log, not to the streams the studio started with.
  const std::string log = studio.log();
  EXPECT_EQ(studio.child().out(), "");
  EXPECT_NE(log.find("\n  Sorvani Studio\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  open        http://127.0.0.1:" + std::to_string(record->port) + "/\n"),
            std::string::npos);
  EXPECT_NE(log.find("  home        " + studio.home().string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("  project     untitled\n  record      0 nodes restored\n"
                     "  openai      no key\n  deepseek    no key\n"),
            std::string::npos);
  EXPECT_EQ(log.find(record->token), std::string::npos) << "the token is never logged";
  // Nor written where the studio was started, since that is no terminal.
  EXPECT_EQ(studio.child().err().find(record->token), std::string::npos);

  // The seeded project and its example plan, byte for byte.
  EXPECT_EQ(read_text(studio.home() / "projects/untitled/session.json"),
            read_text(kSeedFixtures / "untitled_session.json"));
  EXPECT_TRUE(wait_until(
      [&] {
        return read_text(studio.home() / "projects/untitled/plans/example.plan") ==
               read_text(kSeedFixtures / "short.plan");
      },
      5s));

  struct stat info {};
  ASSERT_EQ(::stat((studio.home() / ".sorvani/studio.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Both routers answer on the one port, behind the token.
  EXPECT_EQ(http_request("GET", record->port, "/api/app/info", record->token).status, 200);
  EXPECT_EQ(http_request("GET", record->port, "/api/app/info").status, 401);
  EXPECT_EQ(http_request("GET", record->port, "/api/status", record->token).status, 200);
  // The home is the kernel's workspace: the example programs are seeded
  // into its program folders and listed.
  EXPECT_EQ(read_text(studio.home() / "dornet/recall.drn"), read_text(kSeedFixtures / "recall.drn"));
  EXPECT_EQ(read_text(studio.home() / "keltra/reese.klx"), read_text(kSeedFixtures / "reese.klx"));
  EXPECT_EQ(http_request("GET", record->port, "/api/files", record->token).body,
            R"([{"name":"recall.drn","path":"dornet/recall.drn","language":"dornet"},)"
            R"({"name":"reese.klx","path":"keltra/reese.klx","language":"keltra"}])");
  HttpReply page = http_request("GET", record->port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos);

  // A second start on the same home hands over and leaves everything as it was.
  const std::string record_text = read_text(studio.home() / ".sorvani/studio.json");
  Finished second = run_daemon({"studio", "--no-browser"}, folder.path(),
                               {{"SORVANI_HOME", studio.home().string()}});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "  Sorvani Studio is already running on port " +
                            std::to_string(record->port) + "; opening it.\n");
  EXPECT_EQ(read_text(studio.home() / ".sorvani/studio.json"), record_text);
  EXPECT_EQ(studio.log(), log) << "the running studio's log is not rotated";

  // Quitting from the page removes the record and ends the process with 0.
  EXPECT_EQ(http_request("POST", record->port, "/api/app/quit", record->token).status, 200);
  EXPECT_EQ(studio.child().wait_exit(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(studio.home() / ".sorvani/studio.json"));
  const std::string final_log = studio.log();
  EXPECT_EQ(final_log.substr(final_log.size() - 21), "  quit from the page\n");
}

// The system's stop and a producer's Ctrl-C end the studio as a quit from
// the page does: a clean exit, and no record left to mislead the next start.
TEST(StudioProgram, SigtermAndSigintEndItAsQuitDoes) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    TempFolder folder;
    StudioRun studio(folder, {"--port", "0"});
    ASSERT_TRUE(studio.wait_for_banner()) << studio.log() << studio.child().err();
    ASSERT_TRUE(studio.record().has_value());
    ASSERT_EQ(::kill(studio.child().pid(), signal), 0);
    EXPECT_EQ(studio.child().wait_exit(10s), 0);
    EXPECT_FALSE(std::filesystem::exists(studio.home() / ".sorvani/studio.json"));
  }
}

TEST(StudioProgram, BusyPreferredPortFallsBackToAFreeOne) {
  TempFolder folder;
  HeldPort busy;
  write_runtime_record(folder / "home", 2, 5);
  StudioRun studio(folder, {"--port", std::to_string(busy.port())});
  ASSERT_TRUE(studio.wait_for_banner()) << studio.log() << studio.child().err();
  auto record = studio.record();
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->port, busy.port());
  EXPECT_NE(studio.log().find("  open        http://127.0.0.1:" + std::to_string(record->port)),
            std::string::npos);
  EXPECT_NE(studio.log().find("  record      2 nodes restored\n"), std::string::npos);
  EXPECT_EQ(http_request("GET", record->port, "/api/app/info", record->token).status, 200);
}

TEST(StudioProgram, AStaleOrBrokenRecordIsReplaced) {
  // Bound and not listening: nobody answers there, and no studio started
  // meanwhile can be given the port.
  const HeldPort refusing(HeldPort::Mode::refusing);
  const std::string stale_port = std::to_string(refusing.port());
  const std::string records[] = {
      "{\"port\":7749,\"token\":",                                     // cut short
      "not json at all",                                               //
      "{\"port\":" + stale_port + ",\"token\":\"sv_old\"}",            // no pid
      "{\"port\":" + stale_port + ",\"token\":\"sv_old\",\"pid\":1}",  // nobody answers
  };
  for (const std::string& old : records) {
    SCOPED_TRACE(old);
    TempFolder folder;
    write_text(folder / "home/.sorvani/studio.json", old);
    StudioRun studio(folder, {"--port", "0"});
    ASSERT_TRUE(studio.wait_for_banner()) << studio.log() << studio.child().err();
    auto record = studio.record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->pid, static_cast<std::uint32_t>(studio.child().pid()));
  }
}

TEST(StudioProgram, ABrokenLastProjectIsNamedButNotOpened) {
  const std::string fine = read_text(kSeedFixtures / "untitled_session.json");
  // Not JSON, and JSON the reader takes but the session validator refuses.
  std::string no_rate = fine;
  no_rate.replace(no_rate.find("48000"), 5, "0");
  struct Case {
    std::string session;
    std::string problem;
  };
  const Case cases[] = {
      {"{\"name\": 5", "  could not open project broken: session.json: "},
      {no_rate,
       "  could not open project broken: session.json: sample rate 0 Hz: a session runs at 8000 "
       "to 768000 Hz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    TempFolder folder;
    write_text(folder / "home/projects/broken/session.json", c.session);
    write_text(folder / "home/projects/fine/session.json", fine);
    write_text(folder / "home/.sorvani/last_project", "broken\n");
    StudioRun studio(folder, {"--port", "0"});
    ASSERT_TRUE(studio.wait_for_banner()) << studio.log() << studio.child().err();
    const std::string log = studio.log();
    EXPECT_NE(log.find(c.problem), std::string::npos) << log;
    EXPECT_NE(log.find("  project     broken\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "home/projects/broken/plans"));
    EXPECT_EQ(read_text(folder / "home/.sorvani/last_project"), "broken\n");
  }
}

// Two studios started at the same moment on one home (two clicks on the
// icon): each either serves or hands over, and neither dies on a file the
// other writes at the same time (the instance record, the seeded project).
TEST(StudioProgram, TwoStartsAtOnceOnOneHomeNeverFail) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    const std::filesystem::path home = folder / "home";
    const std::map<std::string, std::string> env{{"SORVANI_HOME", home.string()},
                                                 {"HOME", folder.file("profile")}};
    std::filesystem::create_directories(folder / "a");
    std::filesystem::create_directories(folder / "b");
    ChildProcess a(daemon_program(), {"studio", "--no-browser", "--port", "0"}, folder / "a", env);
    ChildProcess b(daemon_program(), {"studio", "--no-browser", "--port", "0"}, folder / "b", env);

    // The record names one of the two, and that one answers with its token.
    std::optional<Instance> record;
    ASSERT_TRUE(wait_for_answering_record(home, record)) << a.err() << b.err();
    EXPECT_TRUE(record->pid == static_cast<std::uint32_t>(a.pid()) ||
                record->pid == static_cast<std::uint32_t>(b.pid()));

    // The other one handed over (status 0) or serves too; neither failed.
    // The one named answered just now, so it is looked at without waiting
    // the time the other is given to hand over.
    ChildProcess& named = record->pid == static_cast<std::uint32_t>(a.pid()) ? a : b;
    ChildProcess& other = &named == &a ? b : a;
    for (auto [child, patience] : {std::pair{&other, 500ms}, std::pair{&named, 0ms}}) {
      const std::optional<int> ended = child->wait_exit(patience);
      if (ended) {
        EXPECT_EQ(*ended, 0) << child->err();
      }
      EXPECT_EQ(child->err().find("Error"), std::string::npos) << child->err();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "projects/untitled/session.json"));
  }
}

// A studio stopped with SIGSTOP (Ctrl-Z) still holds its home: a second
// start waits for it to answer, then refuses, naming it, and opens nothing;
// once the first goes on, what it acknowledged is on disk as it said.
TEST(StudioProgram, AStoppedStudioKeepsItsHomeFromASecondStart) {
  TempFolder folder;
  const std::filesystem::path home = folder / "home";
  const std::map<std::string, std::string> env = home_env(folder, home);
  std::optional<Instance> record;
  const std::unique_ptr<ChildProcess> started = start_first_studio(folder, env, home, record);
  ASSERT_TRUE(record.has_value()) << started->err();
  ChildProcess& first = *started;

  const HttpReply session = http_request("GET", record->port, "/api/app/session", record->token);
  ASSERT_EQ(session.status, 200) << session.body;
  const std::size_t tempo = session.body.find("\"tempo\":");
  ASSERT_NE(tempo, std::string::npos) << session.body;
  const std::size_t value = tempo + 8;
  std::string changed = session.body;
  changed.replace(value, changed.find_first_of(",}", value) - value, "97.25");
  const HttpReply put = http_request("PUT", record->port, "/api/app/session", record->token, changed);
  ASSERT_EQ(put.status, 200) << put.body;
  const std::filesystem::path file = home / "projects/untitled/session.json";
  const std::string saved = read_text(file);
  ASSERT_NE(saved.find("97.25"), std::string::npos) << saved;

  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  std::filesystem::create_directories(folder / "second");
  Finished second = run_daemon({"studio", "--no-browser", "--port", "0"}, folder / "second", env);
  ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.err.find(home_held_text(static_cast<std::uint32_t>(first.pid()), home)),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.out.find("  open        http://"), std::string::npos) << second.out;

  EXPECT_EQ(read_instance(read_text(home / ".sorvani/studio.json")).value().pid,
            static_cast<std::uint32_t>(first.pid()));
  EXPECT_EQ(http_request("GET", record->port, "/api/app/info", record->token).status, 200);
  EXPECT_EQ(read_text(file), saved);
}

// A home given as "<folder>/link/../Studio", the link leading into
// another folder: the home is where the system takes that spelling, beside
// the link's target, and the studio keeps all of it there (its state, its
// seeded project, its programs), nothing where the spelling would shorten
// to; a subcommand finds it there.
TEST(StudioProgram, AHomeSpeltWithDotDotAfterALinkIsTheOneTheSystemTakes) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "deep" / "target");
  std::filesystem::create_directory_symlink(folder / "deep" / "target", folder / "link");
  StudioRun studio(folder, {"--port", "0"}, "link/../Studio");
  const std::filesystem::path home = folder / "deep" / "Studio";
  std::optional<Instance> record;
  ASSERT_TRUE(wait_for_answering_record(home, record)) << studio.child().err();
  EXPECT_TRUE(std::filesystem::is_regular_file(home / "projects/untitled/session.json"));
  EXPECT_TRUE(std::filesystem::is_directory(home / "keltra"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Studio")) << "written where the spelling shortens to";
  EXPECT_EQ(studio.record().value_or(Instance{}).pid, static_cast<std::uint32_t>(studio.child().pid()));
}

// A studio that answers but whose instance record was removed (or spoilt)
// still holds its home: the second start cannot reach it and says which
// file it missed, not that the first does not answer.
TEST(StudioProgram, ASecondStartNamesTheInstanceRecordItCouldNotRead) {
  struct Row {
    const char* what;
    std::optional<std::string> record;  // none: removed
    HolderRecord seen;
  };
  for (const Row& row : {Row{"removed", std::nullopt, HolderRecord::missing},
                         Row{"spoilt", std::string("{\"port\":"), HolderRecord::unread}}) {
    SCOPED_TRACE(row.what);
    TempFolder folder;
    const std::filesystem::path home = folder / "home";
    const std::map<std::string, std::string> env = home_env(folder, home);
    std::optional<Instance> record;
    const std::unique_ptr<ChildProcess> first = start_first_studio(folder, env, home, record);
    ASSERT_TRUE(record.has_value()) << first->err();
    const std::filesystem::path file = home / ".sorvani/studio.json";
    std::filesystem::remove(file);
    if (row.record) write_text(file, *row.record);

    std::filesystem::create_directories(folder / "second");
    Finished second = run_daemon({"studio", "--no-browser", "--port", "0"}, folder / "second", env);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_NE(second.err.find(home_held_text(static_cast<std::uint32_t>(first->pid()), home, row.seen)),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("does not answer"), std::string::npos) << second.err;
    EXPECT_EQ(http_request("GET", record->port, "/api/app/info", record->token).status, 200);
  }
}

TEST(StudioProgram, AHomeThatCannotBeMadeStopsTheStudio) {
  TempFolder folder;
  write_text(folder / "not-a-folder", "a file where the home should be");
  Finished run =
      run_daemon({"studio", "--no-browser", "--home", folder.file("not-a-folder")}, folder.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("\n  Sorvani Studio stopped: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\nError: "), std::string::npos) << run.err;
}

// Started from a terminal with --no-browser: the banner shows there too, and
// so does the address with its token, which never reaches the log. A
// second start hands over and gives that studio's paired address.
TEST(StudioProgram, TheAddressWithItsTokenGoesToTheTerminalOnly) {
  TempFolder folder;
  const std::filesystem::path home = folder / "home";
  const std::map<std::string, std::string> env{{"SORVANI_HOME", home.string()},
                                               {"HOME", folder.file("profile")}};
  Terminal terminal;
  ChildProcess studio(daemon_program(), {"studio", "--no-browser", "--port", "0"}, folder.path(),
                      env, &terminal);
  ASSERT_TRUE(wait_until([&] { return terminal.text().find("  paired ") != std::string::npos; }))
      << terminal.text();
  auto record = read_instance(read_text(home / ".sorvani/studio.json"));
  ASSERT_TRUE(record.ok());
  const std::string address = "http://127.0.0.1:" + std::to_string(record.value().port) +
                              "/#t=" + record.value().token;
  EXPECT_NE(terminal.text().find("  paired      " + address), std::string::npos)
      << terminal.text();
  EXPECT_NE(terminal.text().find("  Sorvani Studio"), std::string::npos) << "the banner";
  const std::string log = read_text(home / ".sorvani/studio.log");
  EXPECT_NE(log.find("  Sorvani Studio"), std::string::npos);
  EXPECT_EQ(log.find(record.value().token), std::string::npos);

  Terminal second_terminal;
  ChildProcess second(daemon_program(), {"studio", "--no-browser"}, folder.path(), env,
                      &second_terminal);
  EXPECT_EQ(second.wait_exit(10s), 0);
  EXPECT_TRUE(wait_until(
      [&] { return second_terminal.text().find("  paired      " + address) != std::string::npos; },
      5s))
      << second_terminal.text();
  EXPECT_NE(second_terminal.text().find("already running on port"), std::string::npos);
}

// No browser on the machine: the desktop's handler (a stand-in on PATH)
// complains, quoting the address it was given, token and all, on both its
// streams. What it prints reaches the log with the token masked; the token
// never does.
TEST(StudioProgram, WhatTheBrowserOpenerPrintsIsLoggedWithTheTokenMasked) {
  TempFolder folder;
  const std::filesystem::path bin = folder / "bin";
  std::filesystem::create_directories(bin);
  write_text(bin / "xdg-open",
             "#!/bin/sh\n"
             "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
             "echo \"tried $1\"\n"
             "exit 3\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const std::filesystem::path home = folder / "home";
  ChildProcess studio(daemon_program(), {"studio", "--port", "0"}, folder.path(),
                      {{"SORVANI_HOME", home.string()},
                       {"HOME", folder.file("profile")},
                       {"PATH", bin.string() + ":/usr/bin:/bin"}});
  const auto log = [&] { return read_text(home / ".sorvani/studio.log"); };
  ASSERT_TRUE(wait_until([&] { return log().find("could not open a browser") != std::string::npos; }))
      << log() << studio.err();
  auto record = read_instance(read_text(home / ".sorvani/studio.json"));
  ASSERT_TRUE(record.ok());
  const std::string masked = "http://127.0.0.1:" + std::to_string(record.value().port) + "/#t=<redacted>";
  const std::string text = log();
  EXPECT_NE(text.find("xdg-open printed: xdg-open: no method available for opening '" + masked + "'"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("xdg-open printed: tried " + masked), std::string::npos) << text;
  EXPECT_NE(text.find("  could not open a browser (xdg-open ended with status 3); open the address "
                      "above by hand\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(record.value().token), std::string::npos) << text;
  EXPECT_EQ((studio.out() + studio.err()).find(record.value().token), std::string::npos);
}

// The record cannot be written (something stands under its name, see
// support/in_the_way.h), after the log has taken the standard streams: the
// failure still shows where the studio was started ("stopped": its
// standard error, the home shown as "<home>"), and the log keeps the whole
// report.
SORVANI_TEXT_CASES(StudioStopped, "tests/app/startup/cases/stopped",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder folder;
                     const std::filesystem::path home = folder / "home";
                     sorvani::testing::put_in_the_way(home, c.lines("in the way").at(0));
                     Finished run = run_daemon({"studio", "--no-browser", "--port", "0"}, folder.path(),
                                               {{"SORVANI_HOME", home.string()}, {"HOME", folder.file("profile")}});
                     EXPECT_EQ(run.status, 1);
                     EXPECT_EQ(run.out, "");
                     const std::string log = read_text(home / ".sorvani/studio.log");
                     const std::string stopped = "Sorvani Studio stopped: ";
                     if (run.err.starts_with(stopped)) {
                       const std::string failure = run.err.substr(stopped.size());
                       EXPECT_NE(log.find("\n  " + stopped + failure), std::string::npos) << log;
                       EXPECT_NE(log.find("Error: " + failure), std::string::npos) << log;
                     }
                     return sorvani::testing::Outputs{
                         {"stopped", sorvani::testing::shown_with(run.err, home, "<home>")}};
                   });

// True when a thread of `pid` waits in the open of a FIFO for a writer.
bool waits_on_a_fifo(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // The studio's threads come and go while they are listed; a step that
  // fails ends the look (a throwing step would end the test with the
  // request's thread still running).
  std::error_code error;
  for (std::filesystem::directory_iterator task(tasks, error); !error && task != std::filesystem::directory_iterator();
       task.increment(error)) {
    if (read_text(task->path() / "wchan") == "wait_for_partner") return true;
  }
  return false;
}

// A track whose file is a FIFO keeps a media request's job waiting on the
// blocking pool for good; quitting still ends the process while the job
// waits (the FIFO is let go only long after, and never had to be).
TEST(StudioProgram, QuitEndsTheProcessWhateverBlockingWorkRuns) {
  TempFolder folder;
  const std::filesystem::path home = folder / "home";
  sorvani::testing::Fifo stem(folder / "stems/kick.wav", 300s);
  json::Value kick = json::Value::object();
  kick["id"] = "kick";
  kick["name"] = "Kick";
  kick["file"] = stem.path().string();
  kick["role"] = "drums";
  kick["colour"] = "#cc3333";
  kick["offset"] = 0;
  kick["frames"] = 48000;
  kick["channels"] = 2;
  kick["bus"] = "";
  json::Value session = json::Value::object();
  session["name"] = "demo";
  session["sample_rate"] = 48000;
  session["tempo"] = 120.0;
  session["tracks"] = json::Value(json::Value::Array{kick});
  session["buses"] = json::Value::array();
  session["master"] = json::Value::object();
  write_text(home / "projects/demo/session.json", json::write_value_compact(session));
  write_text(home / ".sorvani/last_project", "demo");

  StudioRun studio(folder, {"--port", "0"});
  ASSERT_TRUE(studio.wait_for_banner()) << studio.log() << studio.child().err();
  auto record = studio.record();
  ASSERT_TRUE(record.has_value());
  std::thread stuck([&] { http_request("GET", record->port, "/media/stem/kick", record->token); });
  // Where the system shows it, wait until the job sits in the FIFO's open.
  (void)wait_until([&] { return waits_on_a_fifo(studio.child().pid()); }, 5s);

  EXPECT_EQ(http_request("POST", record->port, "/api/app/quit", record->token).status, 200);
  EXPECT_EQ(studio.child().wait_exit(120s), 0);
  EXPECT_FALSE(stem.had_to_release()) << "the process waited for the job";
  EXPECT_FALSE(std::filesystem::exists(home / ".sorvani/studio.json"));
  stuck.join();
}

TEST(ServeProgram, PrintsItsBannerAndServesTheKernel) {
  TempFolder folder;
  ChildProcess ollama(fake_ollama_program(), {"--port", "0", "--mode", "answer"}, folder.path());
  ASSERT_TRUE(wait_until([&] { return !ollama.out().empty(); }));
  const std::string ollama_url =
      "http://127.0.0.1:" + ollama.out().substr(0, ollama.out().find('\n'));
  // Port 0 for both: the banner names the ports the system gave.
  ServeRun serve = start_serve({"--fl-addr", "127.0.0.1:0", "--workspace", folder.file("ws"),
                                "--token", "sv_given_token", "--ollama", ollama_url},
                               folder.path());
  ASSERT_NE(serve.port, 0) << serve.out() << serve.process->err();
  const std::string out = serve.out();
  const std::optional<std::uint16_t> fl_port = port_after(out, kServeFlLink);
  ASSERT_TRUE(fl_port) << out;
  const std::uint16_t port = serve.port;
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  const std::string fl_addr = "127.0.0.1:" + std::to_string(*fl_port);
  EXPECT_NE(out.find("  listening   http://" + addr +
                     "\n  token       sv_given_token\n"
                     "  workspace   " +
                     folder.file("ws") +
                     "\n"
                     "  restored    (nothing -- fresh runtime)\n"
                     "  watching    (nothing -- pass --watch <render folder>)\n"
                     "  fl-link     " +
                     fl_addr +
                     " (device_sorvani.py dials in here)\n"
                     "  ollama      " +
                     ollama_url + " [llama3.2] reachable\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_text(folder / "ws/dornet/recall.drn"), read_text(kSeedFixtures / "recall.drn"));
  EXPECT_EQ(read_text(folder / "ws/keltra/reese.klx"), read_text(kSeedFixtures / "reese.klx"));
  EXPECT_EQ(http_request("GET", port, "/api/status", "sv_given_token").status, 200);
  EXPECT_EQ(http_request("GET", port, "/api/status", "sv_other").status, 401);
}

// The FL link under serve: its log lines, and the status a connected
// script gives; a port already taken leaves the link empty while the
// kernel serves on.
TEST(ServeProgram, ListensForTheFlScriptAndLogsIt) {
  TempFolder folder;
  HeldPort taken;
  struct Case {
    std::uint16_t fl_port;  // 0: one the system gives, which the log names
    std::string logged;
  };
  const Case cases[] = {
      {0, "fl_control listening on 127.0.0.1:"},
      {taken.port(), "fl_control: cannot bind 127.0.0.1:" + std::to_string(taken.port()) + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ServeRun serve = start_serve({"--fl-addr", "127.0.0.1:" + std::to_string(c.fl_port),
                                  "--workspace", folder.file("ws"), "--token", "sv_given_token",
                                  "--ollama", "http://127.0.0.1:9"},
                                 folder.path());
    ASSERT_NE(serve.port, 0) << serve.out() << serve.process->err();
    EXPECT_NE(serve.out().find(c.logged), std::string::npos) << serve.out();
    if (c.fl_port == taken.port()) {
      EXPECT_EQ(serve.out().find("fl_control listening"), std::string::npos);
      EXPECT_EQ(http_request("GET", serve.port, "/api/fl_link/status", "sv_given_token").body,
                R"({"connected":false})");
      continue;
    }
    const std::optional<std::uint16_t> fl_port = port_after(serve.out(), c.logged);
    ASSERT_TRUE(fl_port) << serve.out();
    EXPECT_NE(serve.out().find(kServeFlLink + std::to_string(*fl_port) + " "), std::string::npos)
        << "the banner names the port bound: " << serve.out();
    const int script = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*fl_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(script, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(wait_until([&] {
      return serve.out().find("fl_control: script connected from 127.0.0.1:") != std::string::npos;
    })) << serve.out();
    EXPECT_TRUE(wait_until([&] {
      return http_request("GET", serve.port, "/api/fl_link/status", "sv_given_token").body ==
             R"({"connected":true})";
    }));
    ::close(script);
  }
}

TEST(ServeProgram, MakesATokenRestoresTheRecordAndWatchesRenders) {
  TempFolder folder;
  write_runtime_record(folder / "ws", 3, 12);
  std::filesystem::create_directories(folder / "renders");
  ServeRun serve = start_serve({"--fl-addr", "127.0.0.1:0", "--workspace", folder.file("ws"),
                                "--ollama", "http://127.0.0.1:9", "--watch",
                                folder.file("renders")},
                               folder.path());
  ASSERT_NE(serve.port, 0) << serve.out() << serve.process->err();
  const std::uint16_t port = serve.port;
  const std::string out = serve.out();
  const size_t at = out.find("  token       sv_");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.find('\n', at) - at, 14u + 27u);
  const std::string token = out.substr(at + 14, 27);
  EXPECT_NE(out.find("[llama3.2] UNREACHABLE\n"), std::string::npos);
  EXPECT_NE(out.find("  restored    record 12 (3 nodes)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  watching    " + folder.file("renders") + "\n"), std::string::npos);

  // A render that lands in the watched folder is observed by the kernel.
  ASSERT_TRUE(
      sorvani::testing::sox({"-n", "-r", "44100", "-c", "2", folder.file("renders/take.wav"),
                             "synth", "0.5", "sine", "440"}));
  EXPECT_TRUE(wait_until(
      [&] {
        return http_request("GET", port, "/api/status", token).body.find("\"fl_exports_seen\":1") !=
               std::string::npos;
      },
      15s))
      << http_request("GET", port, "/api/status", token).body;
}

TEST(ServeProgram, RefusesBadAddressesTakenPortsAndBlankTokens) {
  TempFolder folder;
  HeldPort busy;
  const std::string busy_port = std::to_string(busy.port());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--addr", "localhost:7749"}, "Error: invalid socket address syntax\n"},
      {{"--fl-addr", "127.0.0.1"}, "Error: invalid socket address syntax\n"},
      {{"--fl-addr", "0.0.0.0:0"}, ""},
      {{"--addr", "127.0.0.1:" + busy_port, "--token", "sv_t"},
       "Error: port " + busy_port +
           " is already held by another process.\n"
           "  Something else is listening there -- possibly another sorvani, possibly an unrelated "
           "program.\n  Pass a different port: --addr 127.0.0.1:" +
           std::to_string(busy.port() + 1) + "\n"},
      {{"--token", " \t"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--workspace", folder.file("ws"), "--ollama",
                                     "http://127.0.0.1:9"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args.front() != "--fl-addr") {
      args.insert(args.end(), {"--fl-addr", "127.0.0.1:0"});
    }
    SCOPED_TRACE(c.args.back());
    Finished run = run_daemon(args, folder.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("sorvani daemon"), std::string::npos) << "no banner";
    if (!c.err.empty()) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
    }
  }
}

class AnalyseProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "44100", "-c", "1", folder_.file("clicks.wav"),
                                       "synth", "0.01", "whitenoise", "vol", "0.5", "pad", "0",
                                       "0.49", "repeat", "19"}));
    ASSERT_TRUE(sorvani::testing::sox(
        {"-n", "-r", "48000", "-c", "2", folder_.file("quiet.wav"), "trim", "0", "4"}));
    write_text(folder_ / "broken.mp3", "no audio in here");
  }
  TempFolder folder_;
};

TEST_F(AnalyseProgram, ReportsAndJsonLines) {
  Finished report = run_daemon({"analyse", folder_.file("clicks.wav"), folder_.file("quiet.wav")},
                               folder_.path());
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out.rfind("clicks.wav\n  ", 0), 0u) << report.out;
  EXPECT_NE(report.out.find("\nquiet.wav\n  120.000 BPM (grid 0.00), bar 1 at 0.000 s, 2 bars, "),
            std::string::npos)
      << report.out;

  Finished json = run_daemon(
      {"analyse", "--json", folder_.file("quiet.wav"), folder_.file("clicks.wav")}, folder_.path());
  EXPECT_EQ(json.status, 0) << json.err;
  const size_t first_end = json.out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(json.out.rfind(R"({"version":1,"seconds":4.0,"tempo":120.0,)", 0), 0u) << json.out;
  EXPECT_EQ(json.out.substr(first_end + 1, 12), R"({"version":1)");
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
  EXPECT_EQ(json.out.find("clicks"), std::string::npos);
}

TEST_F(AnalyseProgram, StopsAtAFileThatCannotBeDecoded) {
  Finished run = run_daemon({"analyse", folder_.file("quiet.wav"), folder_.file("broken.mp3"),
                             folder_.file("clicks.wav")},
                            folder_.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("quiet.wav\n", 0), 0u);
  EXPECT_EQ(run.out.find("broken"), std::string::npos);
  EXPECT_EQ(run.out.find("clicks"), std::string::npos);
  EXPECT_EQ(run.err.rfind("Error: not a readable audio file: ", 0), 0u) << run.err;

  Finished none = run_daemon({"analyse"}, folder_.path());
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
}

// `sorvani arrange` writes the project: a running studio that has it open
// refuses it, while a dry run, which writes nothing, still runs.
TEST(ArrangeProgram, AProjectARunningStudioHoldsIsRefusedButDryRuns) {
  TempFolder folder;
  StudioRun studio(folder);
  ASSERT_TRUE(studio.wait_for_banner());
  const std::filesystem::path project = studio.home() / "projects" / "untitled";
  const std::string before = read_text(project / "session.json");
  const std::map<std::string, std::string> env{{"SORVANI_HOME", studio.home().string()}};

  Finished refused = run_daemon({"arrange", project.string()}, folder.path(), env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("has the project \"untitled\" open; sorvani arrange would write under it"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(read_text(project / "session.json"), before);
  EXPECT_FALSE(std::filesystem::exists(project / "session.before-arrange.json"));

  Finished dry = run_daemon({"arrange", project.string(), "--dry-run"}, folder.path(), env);
  EXPECT_EQ(dry.err.find("would write under it"), std::string::npos) << dry.err;
  EXPECT_EQ(read_text(project / "session.json"), before);
  EXPECT_FALSE(std::filesystem::exists(project / ".cache" / "arrangement.json"));
}

// `sorvani plan` writes its passes into the project, so it is refused the
// same way; a check, which writes nothing, still runs.
TEST(PlanSubcommand, AProjectARunningStudioHoldsIsRefusedButChecks) {
  TempFolder folder;
  StudioRun studio(folder);
  ASSERT_TRUE(studio.wait_for_banner());
  const std::filesystem::path project = studio.home() / "projects" / "untitled";
  const std::filesystem::path plan = folder.path() / "short.plan";
  write_text(plan, "range 0 to 1\npass a\n");
  const std::map<std::string, std::string> env{{"SORVANI_HOME", studio.home().string()}};

  Finished refused = run_daemon({"plan", project.string(), plan.string()}, folder.path(), env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("has the project \"untitled\" open; sorvani plan would write under it"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(project / "bounces" / "plans"));

  Finished checked = run_daemon({"plan", project.string(), plan.string(), "--check"}, folder.path(), env);
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("  pass  a — 0:00–0:01, 1× — as it is\n"), std::string::npos) << checked.out;
  EXPECT_FALSE(std::filesystem::exists(project / "bounces" / "plans"));
}

// A studio started with its home somewhere else than the subcommand's own
// still holds its project: every subcommand that writes a project refuses
// it, and session.json stays as it was.
TEST(HeldProjectProgram, AStudioWhoseHomeIsElsewhereStillHoldsItsProject) {
  TempFolder folder;
  StudioRun studio(folder, {"--home", folder.file("elsewhere")}, "elsewhere");
  ASSERT_TRUE(studio.wait_for_banner()) << studio.child().err();
  const std::filesystem::path project = studio.home() / "projects" / "untitled";
  ASSERT_TRUE(wait_until([&] { return home::project_holder(project).has_value(); }));
  const std::string before = read_text(project / "session.json");
  const std::filesystem::path plan = folder.path() / "short.plan";
  write_text(plan, "range 0 to 1\npass a\n");
  // The subcommands' own home is another one, with no studio at all.
  const std::map<std::string, std::string> env{{"SORVANI_HOME", folder.file("default")},
                                               {"HOME", folder.file("profile")}};
  struct Case {
    std::vector<std::string> args;
    std::string command;
  };
  const Case cases[] = {
      {{"arrange", project.string()}, "arrange"},
      {{"tags", project.string()}, "tags"},
      {{"plan", project.string(), plan.string()}, "plan"},
  };
  const auto record = studio.record();
  ASSERT_TRUE(record.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Finished refused = run_daemon(c.args, folder.path(), env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: " + held_project_message(c.command, {*record, "untitled"}) + "\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(read_text(project / "session.json"), before);
  }
  EXPECT_FALSE(std::filesystem::exists(project / "session.before-arrange.json"));
  EXPECT_FALSE(std::filesystem::exists(project / "bounces" / "plans"));
}

}  // namespace
}  // namespace sorvani::app
