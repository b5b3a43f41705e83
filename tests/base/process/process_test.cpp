#include "base/process/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::process {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

RunResult must_run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  Result<RunResult> result = run(argv, options);
  EXPECT_TRUE(result) << argv.front() << ": " << (result ? "" : result.error().message);
  return result ? std::move(result).value() : RunResult{};
}

void make_script(const std::filesystem::path& path, const std::string& body, mode_t mode = 0755) {
  testing::write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), mode);
}

using testing::process_running;

TEST(ProcessRun, CapturesOutputAndHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    std::string out, err;
    std::optional<int> exit_code, signal;
  };
  const Case cases[] = {
      {{"echo", "hello", "world"}, "hello world\n", "", 0, std::nullopt},
      // Arguments reach the child as they are: nothing is interpreted.
      {{"echo", "$HOME", "a;b", "*"}, "$HOME a;b *\n", "", 0, std::nullopt},
      {{"sh", "-c", "echo out; echo oops >&2; exit 3"}, "out\n", "oops\n", 3, std::nullopt},
      {{"sh", "-c", "kill -TERM $$"}, "", "", std::nullopt, SIGTERM},
      {{"cat"}, "", "", 0, std::nullopt},  // standard input is empty
  };
  for (const auto& c : cases) {
    RunResult result = must_run(c.argv, {.time_limit = 10s});
    EXPECT_EQ(result.out, c.out) << c.argv.back();
    EXPECT_EQ(result.err, c.err) << c.argv.back();
    EXPECT_EQ(result.exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(result.signal, c.signal) << c.argv.back();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.success(), c.exit_code == 0);
  }
}

TEST(ProcessRun, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Each stream far exceeds a pipe's buffer, and stderr fills while stdout
  // is still being written.
  RunResult result = must_run(
      {"sh", "-c", "head -c 5000000 /dev/zero; head -c 5000000 /dev/zero >&2; echo done >&2"});
  EXPECT_EQ(result.out.size(), 5000000u);
  EXPECT_EQ(result.err.size(), 5000005u);
  EXPECT_TRUE(result.success());
}

TEST(ProcessRun, DiscardedOutputAndAnErrorLimitKeepOnlyTheEndOfTheComplaint) {
  // 3 MB on each stream: neither pipe may fill up, and only the last bytes
  // of the error stream stay.
  const std::string script =
      "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; printf 'last words\\n' >&2";
  RunResult result =
      must_run({"sh", "-c", script}, {.time_limit = 20s, .discard_output = true, .error_limit = 100});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(result.err.size(), 100u);
  EXPECT_EQ(result.err.substr(89), "last words\n");
  RunResult whole = must_run({"sh", "-c", "echo out; echo err >&2"}, {.discard_output = true});
  EXPECT_EQ(whole.out, "");
  EXPECT_EQ(whole.err, "err\n");
}

TEST(ProcessRun, TimeLimitKillsTheChildAndWhatItStarted) {
  RunResult sleeper = must_run({"sleep", "10"}, {.time_limit = 200ms});
  EXPECT_TRUE(sleeper.timed_out);
  EXPECT_EQ(sleeper.signal, SIGKILL);
  EXPECT_FALSE(sleeper.success());

  // The background sleep keeps the output pipe open; it must die as well.
  RunResult parent = must_run({"sh", "-c", "sleep 30 & echo $!; wait"}, {.time_limit = 300ms});
  EXPECT_TRUE(parent.timed_out);
  const pid_t grandchild = std::stoi(parent.out);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !process_running(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "process " << grandchild << " outlived the time limit";

  // A child that closes its output but keeps running still hits the limit.
  RunResult closed = must_run({"sh", "-c", "exec >&- 2>&-; sleep 10"}, {.time_limit = 200ms});
  EXPECT_TRUE(closed.timed_out);
}

TEST(ProcessRun, WorkingFolderAndEnvironment) {
  TempFolder dir;
  const auto canonical = std::filesystem::canonical(dir.path());
  EXPECT_EQ(must_run({"pwd"}, {.working_folder = dir.path()}).out, canonical.string() + "\n");

  ::setenv("SORVANI_TEST_INHERITED", "kept", 1);
  RunResult env = must_run({"sh", "-c", "echo $SORVANI_TEST_ADDED $HOME $SORVANI_TEST_INHERITED"},
                           {.environment = {{"SORVANI_TEST_ADDED", "42"}, {"HOME", "/nowhere"}}});
  EXPECT_EQ(env.out, "42 /nowhere kept\n");
  // Removed variables are gone, whether inherited or only named.
  ::setenv("SORVANI_TEST_OTHER", "other", 1);
  RunResult removed =
      must_run({"sh", "-c", "echo \"${SORVANI_TEST_INHERITED-unset} $SORVANI_TEST_OTHER\""},
               {.unset_environment = {"SORVANI_TEST_INHERITED", "SORVANI_TEST_NEVER_SET"}});
  ::unsetenv("SORVANI_TEST_INHERITED");
  ::unsetenv("SORVANI_TEST_OTHER");
  EXPECT_EQ(removed.out, "unset other\n");

  // The program is looked up on the PATH the child gets.
  make_script(dir / "studio-tool", "echo found \"$1\"");
  RunResult tool = must_run({"studio-tool", "x y"},
                            {.environment = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}}});
  EXPECT_EQ(tool.out, "found x y\n");
}

TEST(ProcessRun, StartFailuresAreErrors) {
  TempFolder dir;
  make_script(dir / "not-executable", "echo no", 0644);
  struct Case {
    std::vector<std::string> argv;
    RunOptions options;
    std::string message;
  };
  const Case cases[] = {
      {{"sorvani-no-such-program"}, {}, "program not found: sorvani-no-such-program"},
      {{"/nonexistent/tool"}, {}, "program not found: /nonexistent/tool"},
      {{(dir / "not-executable").string()}, {},
       "cannot start " + (dir / "not-executable").string() + ": Permission denied (os error 13)"},
      {{}, {}, "no program given"},
      {{"pwd"}, {.working_folder = dir / "missing"},
       "working folder " + (dir / "missing").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    Result<RunResult> result = run(c.argv, c.options);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().one_line(), c.message);
  }
}

TEST(ProcessFindOnPath, FirstExecutableFileInPathOrder) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directories(dir / "c" / "tool");  // a folder, not a program
  make_script(dir / "a" / "tool", "", 0644);                // not executable
  make_script(dir / "b" / "tool", "");
  make_script(dir / "a" / "ruvo", "");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();

  struct Case {
    std::string program;
    std::string path;
    std::optional<std::filesystem::path> found;
  };
  const Case cases[] = {
      {"tool", c + ":" + a + ":" + b, dir / "b" / "tool"},
      {"ruvo", b + ":" + a, dir / "a" / "ruvo"},
      {"ruvo", b, std::nullopt},
      {"ruvo", "", std::nullopt},
      {"a/ruvo", dir.path().string(), std::nullopt},  // names with "/" are not looked up
      {"", a, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_on_path(c.program, c.path), c.found) << c.program;
  EXPECT_TRUE(find_on_path("sh"));
}

TEST(ProcessSpawnDetached, StartsWithoutWaiting) {
  TempFolder dir;
  const auto marker = dir / "started";
  ASSERT_TRUE(spawn_detached({"sh", "-c", "echo hi > started"}, {.working_folder = dir.path()}));
  for (int i = 0; i < 6000 && !fs::is_file(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::is_file(marker));
  Status missing = spawn_detached({"sorvani-no-such-browser"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "program not found: sorvani-no-such-browser");
}

// What a detached child prints goes to the log, a line at a time and with
// its secrets masked, never to the studio's own streams; its end is told
// once everything it printed has been logged.
TEST(ProcessSpawnDetached, WhatTheChildPrintsIsLoggedMasked) {
  TempFolder dir;
  const auto file = dir / "run.log";
  ASSERT_TRUE(log::install(*log::parse_filter("sorvani_daemon=info"), {.file = file}));
  std::promise<ExitStatus> ended;
  const std::string script =
      "echo \"no method available for opening 'http://127.0.0.1:7749/#t=sv_secret1'\" >&2; "
      "printf 'tried http://127.0.0.1:7749/?t=sv_secret2\\r\\n'; "
      "head -c 20000 /dev/zero | tr '\\0' x; echo; "
      "printf 'last line without a feed'; exit 5";
  ASSERT_TRUE(spawn_detached({"sh", "-c", script}, {},
                             [&ended](const ExitStatus& how) { ended.set_value(how); }));
  std::future<ExitStatus> how = ended.get_future();
  ASSERT_EQ(how.wait_for(60s), std::future_status::ready) << "the child never ended";
  EXPECT_EQ(how.get().exit_code, 5);
  ASSERT_TRUE(log::install(*log::parse_filter("off"), {}));
  const std::string text = testing::read_text(file);
  EXPECT_EQ(text.find("sv_secret"), std::string::npos) << text;
  for (const std::string& line : std::vector<std::string>{
           "sh printed: no method available for opening 'http://127.0.0.1:7749/#t=<redacted>'\n",
           "sh printed: tried http://127.0.0.1:7749/?t=<redacted>\n",
           "sh printed: " + std::string(16 * 1024, 'x') + "\xE2\x80\xA6\n",
           "sh printed: last line without a feed\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line.substr(0, 80) << "\n" << text.substr(0, 2000);
  }
  EXPECT_EQ(text.find("xxxxxxxxxx\n"), std::string::npos) << "the cut line's rest is dropped";
}

std::string read_all_output(PipedChild& child) {
  std::string out;
  char buffer[4096];
  while (true) {
    Result<std::size_t> got = child.read_output(buffer, sizeof buffer);
    if (!got || *got == 0) return out;
    out.append(buffer, *got);
  }
}

TEST(ProcessPipedChild, FedByAThreadWhileItsOutputIsRead) {
  Result<PipedChild> started = PipedChild::start({"cat"});
  ASSERT_TRUE(started) << started.error().message;
  PipedChild& child = *started;
  // More than a pipe holds, so writing and reading must overlap.
  const std::string request(1 << 20, 'x');
  Status written;
  std::thread writer([&written, &request, input = child.take_input()]() mutable {
    written = input.write_all(request);
    input.close();
  });
  const std::string out = read_all_output(child);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(out.size(), request.size());
  Result<ExitStatus> ended = child.wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0);
  EXPECT_FALSE(child.take_input().write_all("late"));
}

TEST(ProcessPipedChild, WritingToAChildThatHasGoneIsAnErrorNotTheEnd) {
  Result<PipedChild> started = PipedChild::start({"sh", "-c", "exit 4"});
  ASSERT_TRUE(started);
  InputPipe input = started->take_input();
  Result<ExitStatus> ended = started->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 4);
  Status written = input.write_all(std::string(1 << 17, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");
}

TEST(ProcessPipedChild, DroppingTheChildEndsItAndWhatItStarted) {
  TempFolder dir;
  const auto pid_file = dir / "grandchild.pid";
  pid_t pid = -1;
  {
    Result<PipedChild> started =
        PipedChild::start({"sh", "-c", "sleep 30 & echo $! > \"$0\"; cat", pid_file.string()});
    ASSERT_TRUE(started);
    // The child keeps running: its input stays open.
    while (testing::read_text(pid_file).empty()) std::this_thread::sleep_for(5ms);
    pid = std::stoi(testing::read_text(pid_file));
    EXPECT_TRUE(process_running(pid));
  }
  for (int i = 0; i < 12000 && process_running(pid); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(process_running(pid));
}

// Descriptors this program holds without close-on-exec, as a library may
// leave them: a pipe, a listening socket, a file. None reaches a child,
// however it is started: each child tests each number.
struct Leaked {
  std::vector<int> fds;
  Leaked(const std::filesystem::path& file) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) == 0) fds.insert(fds.end(), {pipe_ends[0], pipe_ends[1]});
    fds.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    ::listen(fds.back(), 1);
    fds.push_back(::open(file.c_str(), O_CREAT | O_RDWR, 0600));
  }
  ~Leaked() {
    for (int fd : fds) ::close(fd);
  }
  // A script that prints each number that is open in it.
  std::string probe() const {
    std::string script;
    for (int fd : fds) script += "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo " + std::to_string(fd) + "; ";
    return script + "true";
  }
};

TEST(ProcessChildren, AreGivenOnlyTheirStreamsHoweverTheyAreStarted) {
  TempFolder dir;
  const Leaked leaked(dir / "held");
  for (int fd : leaked.fds) ASSERT_GE(fd, 3);
  // run
  EXPECT_EQ(must_run({"sh", "-c", leaked.probe()}).out, "");
  // a piped child
  Result<PipedChild> piped = PipedChild::start({"sh", "-c", leaked.probe()});
  ASSERT_TRUE(piped);
  EXPECT_EQ(read_all_output(*piped), "");
  // a detached child, which tells what it found through a file
  std::promise<ExitStatus> ended;
  const auto found = dir / "found";
  ASSERT_TRUE(spawn_detached({"sh", "-c", "(" + leaked.probe() + ") > \"$0\"", found.string()}, {},
                             [&ended](const ExitStatus& how) { ended.set_value(how); }));
  ASSERT_EQ(ended.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(testing::read_text(found), "");
}

// A folder passed on purpose is the one descriptor a child gets beside its
// streams, whatever number it has here, and what the child writes by its
// path lands in that folder even after the folder's own path leads
// elsewhere.
TEST(ProcessChildren, KeepTheOneFolderPassedToThemAndWriteThere) {
  TempFolder dir, elsewhere;
  const Leaked leaked(dir / "held");
  std::filesystem::create_directories(dir / "out");
  // The folder at the next free number and at a far higher one.
  for (const bool low : {true, false}) {
    SCOPED_TRACE(low ? "a low number" : "a high number");
    const int opened = ::open((dir / "out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(opened, 3);
    const int folder = low ? opened : ::fcntl(opened, F_DUPFD_CLOEXEC, 200);
    if (!low) ::close(opened);
    std::filesystem::rename(dir / "out", dir / "moved");
    std::filesystem::create_directory_symlink(elsewhere.path(), dir / "out");
    // Every number above the streams but the folder's is closed.
    std::string probe = "echo made > " + passed_folder_path() + "/made.txt; ";
    for (int fd : leaked.fds) {
      if (fd != kPassedFolder) probe += "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo " + std::to_string(fd) + "; ";
    }
    EXPECT_EQ(must_run({"sh", "-c", probe + "true"}, {.passed_folder = folder}).out, "");
    ::close(folder);
    EXPECT_EQ(testing::read_text(dir / "moved" / "made.txt"), "made\n");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "made.txt"));
    std::filesystem::remove(dir / "out");
    std::filesystem::remove_all(dir / "moved");
    std::filesystem::create_directories(dir / "out");
  }
}

// The system ends a child when the thread that started it ends, unless it
// is started from a thread that lasts: a child started from a thread that
// has ended since still answers.
TEST(ProcessChildren, OutliveTheThreadThatStartedThem) {
  std::optional<PipedChild> child;
  std::thread starter([&child] {
    Result<PipedChild> started = PipedChild::start({"sh", "-c", "read line; echo \"got $line\""});
    if (started) child.emplace(std::move(started).value());
  });
  starter.join();
  ASSERT_TRUE(child);
  InputPipe input = child->take_input();
  ASSERT_TRUE(input.write_all("hello\n"));
  EXPECT_EQ(read_all_output(*child), "got hello\n");
}

TEST(ProcessPipedChild, StartFailuresAreErrors) {
  Result<PipedChild> missing = PipedChild::start({"sorvani-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "program not found: sorvani-no-such-program");
}

}  // namespace
}  // namespace sorvani::process
