#include "base/log/log.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>
#include <string>

#include "base/fs/fs.h"
#include "support/temp_folder.h"

namespace sorvani::log {
namespace {

using testing::TempFolder;

std::string contents(const fs::Path& path) {
  Result<std::string> bytes = fs::read_file(path);
  return bytes ? *bytes : "<unreadable>";
}

TEST(LogFilter, DirectivesDecideByTheMostSpecificTarget) {
  struct Case {
    std::string directives;
    std::string target;
    Level level;
    bool enabled;
  };
  const Case cases[] = {
      {"sorvani_daemon=info,warn", "sorvani_daemon", Level::Info, true},
      {"sorvani_daemon=info,warn", "sorvani_daemon::server", Level::Info, true},
      {"sorvani_daemon=info,warn", "sorvani_daemon::server", Level::Debug, false},
      {"sorvani_daemon=info,warn", "hyper", Level::Info, false},
      {"sorvani_daemon=info,warn", "hyper", Level::Warn, true},
      {"sorvani_daemon=info,warn", "hyper", Level::Error, true},
      {"sorvani_daemon=info,warn", "sorvani", Level::Info, false},  // shorter than the target
      // The longer target wins, whatever the order.
      {"sorvani_daemon::server=trace,sorvani_daemon=warn", "sorvani_daemon::server::x", Level::Trace, true},
      {"sorvani_daemon::server=trace,sorvani_daemon=warn", "sorvani_daemon::kernel", Level::Info, false},
      {"sorvani_daemon=warn,sorvani_daemon::server=off", "sorvani_daemon::server", Level::Error, false},
      {"debug", "anything", Level::Debug, true},
      {"debug", "anything", Level::Trace, false},
      {"sorvani_daemon", "sorvani_daemon::x", Level::Trace, true},  // a bare target: everything
      {"sorvani_daemon", "other", Level::Error, false},             // nothing else
      {"", "anything", Level::Error, true},                         // empty: errors only
      {"", "anything", Level::Warn, false},
      {"off", "anything", Level::Error, false},
      {" WARN , ruvo = Debug ", "ruvo", Level::Debug, true},
      {"a=info,a=error", "a", Level::Warn, false},  // of equal targets the later wins
  };
  for (const auto& c : cases) {
    Result<Filter> filter = parse_filter(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(enabled(*filter, c.target, c.level), c.enabled)
        << "\"" << c.directives << "\" " << c.target << " " << static_cast<int>(c.level);
  }
}

TEST(LogFilter, MalformedDirectivesAreRefused) {
  for (const char* directives : {"a=loud", "=info", "a=", "a[span]=info", "a b=info",
                                 "x=info=debug", "info,verbose=yes"}) {
    EXPECT_FALSE(parse_filter(directives)) << directives;
  }
}

// Sets or clears an environment variable for one test.
struct EnvGuard {
  std::string name;
  std::optional<std::string> saved;
  EnvGuard(std::string variable, const char* value) : name(std::move(variable)) {
    if (const char* old = std::getenv(name.c_str())) saved = old;
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    if (saved) {
      ::setenv(name.c_str(), saved->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

TEST(LogFilter, EnvironmentOrTheDefault) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string target;
    Level level;
    bool enabled;
  };
  const Case cases[] = {
      {nullptr, "sorvani_daemon::x", Level::Info, true},
      {nullptr, "other", Level::Info, false},
      {"debug", "other", Level::Debug, true},
      {"sorvani_daemon=loud", "sorvani_daemon::x", Level::Info, true},  // falls back
      {"sorvani_daemon=loud", "other", Level::Info, false},
  };
  for (const auto& c : cases) {
    EnvGuard env(std::string(kFilterVariable), c.value);
    EXPECT_EQ(enabled(filter_from_environment(), c.target, c.level), c.enabled)
        << (c.value ? c.value : "(unset)") << " " << c.target;
  }
}

TEST(LogOutput, ColourUnlessNoColorHoldsAValue) {
  {
    EnvGuard env("NO_COLOR", nullptr);
    EXPECT_TRUE(colour_from_environment());
  }
  {
    EnvGuard env("NO_COLOR", "");
    EXPECT_TRUE(colour_from_environment());
  }
  {
    EnvGuard env("NO_COLOR", "1");
    EXPECT_FALSE(colour_from_environment());
  }
}

TEST(LogOutput, RecordsPassTheFilterIntoTheFile) {
  TempFolder dir;
  const fs::Path file = dir / "run.log";
  ASSERT_TRUE(install(*parse_filter("sorvani_daemon=info,warn"), {.file = file}));
  auto server = get("sorvani_daemon::server");
  server->info("listening on {}", "127.0.0.1:7749");
  server->debug("hidden detail");
  get("hyper")->info("chatter");
  get("hyper")->warn("connection reset");

  const std::string text = contents(file);
  EXPECT_NE(text.find("info sorvani_daemon::server: listening on 127.0.0.1:7749\n"), std::string::npos) << text;
  EXPECT_NE(text.find("hyper: connection reset\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden detail"), std::string::npos) << text;
  EXPECT_EQ(text.find("chatter"), std::string::npos) << text;

  // A new filter reaches loggers made before it.
  ASSERT_TRUE(install(*parse_filter("debug"), {.file = file}));
  server->debug("now shown");
  EXPECT_NE(contents(file).find("now shown"), std::string::npos);

  Status bad = install(*parse_filter("info"), {.file = dir / "run.log" / "nested"});
  EXPECT_FALSE(bad);
  ASSERT_TRUE(install(*parse_filter("off"), {}));
}

// Runs `body` in a forked child whose standard output is read back through a
// pipe; returns that output. The child's exit status must be 0.
std::string in_child(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "<no pipe>";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

void studio_run(const fs::Path& home, const std::string& name) {
  rotate_studio_log(home);
  std::printf("%s out\n", name.c_str());
  std::fprintf(stderr, "%s err\n", name.c_str());
  std::printf("%s out again\n", name.c_str());
}

TEST(LogRotation, EachRunKeepsTheRunBefore) {
  TempFolder dir;
  const fs::Path home = dir / "home";
  const fs::Path state = home / ".sorvani";

  // First run: no log yet, so nothing to move.
  EXPECT_EQ(in_child([&] { studio_run(home, "first"); }), "");
  EXPECT_EQ(contents(state / "studio.log"), "first out\nfirst err\nfirst out again\n");
  EXPECT_FALSE(std::filesystem::exists(state / "studio.prev.log"));
  struct stat info {};
  ::stat(state.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  in_child([&] { studio_run(home, "second"); });
  in_child([&] { studio_run(home, "third"); });
  EXPECT_EQ(contents(state / "studio.log"), "third out\nthird err\nthird out again\n");
  EXPECT_EQ(contents(state / "studio.prev.log"), "second out\nsecond err\nsecond out again\n");
}

// Two studios started at the same moment on one home: both rotate, and
// both stay alive while they write. The run before is kept whole as the
// previous log, and the two append to one log, every line whole.
TEST(LogRotation, TwoStudiosOnOneHomeShareOneLog) {
  TempFolder dir;
  const fs::Path home = dir / "home";
  const fs::Path state = home / ".sorvani";
  in_child([&] { studio_run(home, "earlier"); });

  constexpr int kLines = 400;
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::fflush(nullptr);
  std::vector<pid_t> studios;
  for (const char* name : {"A", "B"}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      rotate_studio_log(home);
      (void)!::write(ready[1], "r", 1);
      char byte = 0;
      (void)!::read(go[0], &byte, 1);  // both have rotated: now write
      for (int i = 0; i < kLines; ++i) {
        std::printf("%s line %d of a studio that shares its log\n", name, i);
        if (i % 3 == 0) std::fprintf(stderr, "%s error %d\n", name, i);
      }
      std::fflush(nullptr);
      ::_exit(0);
    }
    studios.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(go[1]);  // lets both go on
  ::close(ready[0]);
  for (const pid_t pid : studios) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  EXPECT_EQ(contents(state / "studio.prev.log"),
            "earlier out\nearlier err\nearlier out again\n");
  const std::string log = contents(state / "studio.log");
  std::map<std::string, int> seen;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    const bool whole = line.ends_with(" of a studio that shares its log") ||
                       line.find(" error ") == 1;
    EXPECT_TRUE(whole) << "a garbled line: " << line;
    ++seen[line.substr(0, 1)];
  }
  const int errors = (kLines + 2) / 3;
  EXPECT_EQ(seen["A"], kLines + errors);
  EXPECT_EQ(seen["B"], kLines + errors);
}

TEST(LogRotation, FailureLeavesTheStreamsWhereTheyWere) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "home");
  std::FILE* blocker = std::fopen((dir / "home" / ".sorvani").c_str(), "w");  // a file, not a folder
  ASSERT_NE(blocker, nullptr);
  std::fclose(blocker);
  const std::string output = in_child([&] { studio_run(dir / "home", "lone"); });
  // Still on the pipe the streams had before (whose buffering may reorder them).
  EXPECT_NE(output.find("lone out\n"), std::string::npos) << output;
  EXPECT_NE(output.find("lone err\n"), std::string::npos) << output;
  EXPECT_NE(output.find("lone out again\n"), std::string::npos) << output;
}

TEST(LogRedact, SecretsNeverReachALog) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7749/?t=abcDEF123", "http://127.0.0.1:7749/?t=<redacted>"},
      {"opening http://127.0.0.1:7749/#/?x=1&t=tok&y=2 now",
       "opening http://127.0.0.1:7749/#/?x=1&t=<redacted>&y=2 now"},
      {"/ws?token=abc", "/ws?token=<redacted>"},
      {"https://api/x?API_KEY=sk-1&q=a", "https://api/x?API_KEY=<redacted>&q=a"},
      {"\"url\":\"http://h/?t=s3cr3t\"", "\"url\":\"http://h/?t=<redacted>\""},
      {"Authorization: Bearer sk-abc.def", "Authorization: Bearer <redacted>"},
      {"https://user:pa55@example.org/x", "https://user:<redacted>@example.org/x"},
      {"xdg-open: no method available for opening 'http://127.0.0.1:7749/#t=sv_abc-DEF'",
       "xdg-open: no method available for opening 'http://127.0.0.1:7749/#t=<redacted>'"},
      // Not secrets: other parameters, an empty token, a host with a port.
      {"http://127.0.0.1:7749/api/status?tail=3&at=5", "http://127.0.0.1:7749/api/status?tail=3&at=5"},
      {"http://h/?t=", "http://h/?t="},
      {"https://example.org:443/path", "https://example.org:443/path"},
      {"no url here", "no url here"},
      {"colour #336699, #t, #=1", "colour #336699, #t, #=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.redacted) << c.text;
}

}  // namespace
}  // namespace sorvani::log
