// The fake Ollama answers a real HTTP client (curl) on 127.0.0.1 the way
// the studio's tests will rely on.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// A child process with its standard output on a pipe; killed at the end.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Everything the child writes until it ends.
  std::string read_all() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
  }
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

struct CurlResult {
  int exit_code;
  std::string output;  // the body, then the status code on the last line
};

CurlResult curl(std::vector<std::string> args) {
  std::vector<std::string> argv = {"curl", "-s", "-w", "\n%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv);
  std::string output = child.read_all();
  return {child.wait(), output};
}

// Starts the fake with these options and returns its base address.
std::string start(Child& fake) {
  std::string port = fake.read_line();
  EXPECT_FALSE(port.empty()) << "the fake printed no port";
  return "http://127.0.0.1:" + port;
}

TEST(FakeOllama, AnswersTagsAndGenerate) {
  Child fake({FAKE_OLLAMA_PROGRAM, "--port", "0", "--model", "llama3.2:latest", "--model",
              "qwen2.5:7b", "--response", "say \"hi\""});
  const std::string base = start(fake);
  CurlResult tags = curl({base + "/api/tags"});
  ASSERT_EQ(tags.exit_code, 0);
  EXPECT_NE(tags.output.find("{\"models\":[{\"name\":\"llama3.2:latest\""), std::string::npos)
      << tags.output;
  EXPECT_NE(tags.output.find("\"name\":\"qwen2.5:7b\""), std::string::npos);
  EXPECT_EQ(tags.output.substr(tags.output.size() - 4), "\n200");

  CurlResult generated =
      curl({"-X", "POST", "-H", "Content-Type: application/json", "-d",
            R"({"model":"llama3.2","prompt":"hello","stream":false})", base + "/api/generate"});
  ASSERT_EQ(generated.exit_code, 0);
  EXPECT_NE(generated.output.find(R"("response":"say \"hi\"","done":true})"), std::string::npos)
      << generated.output;

  CurlResult unknown = curl({base + "/api/pull"});
  EXPECT_EQ(unknown.output.substr(unknown.output.size() - 4), "\n404");
}

TEST(FakeOllama, RefusesWithServerError) {
  Child fake({FAKE_OLLAMA_PROGRAM, "--mode", "refuse"});
  const std::string base = start(fake);
  CurlResult tags = curl({base + "/api/tags"});
  ASSERT_EQ(tags.exit_code, 0);
  EXPECT_EQ(tags.output.substr(tags.output.size() - 4), "\n500");
}

TEST(FakeOllama, SlowModeOutlastsTheCallersLimit) {
  Child fake({FAKE_OLLAMA_PROGRAM, "--mode", "slow", "--delay-ms", "3000"});
  const std::string base = start(fake);
  CurlResult tags = curl({"--max-time", "0.3", base + "/api/tags"});
  EXPECT_EQ(tags.exit_code, 28) << "curl should time out";
}

TEST(FakeOllama, RefusesBadOptions) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--mode", "sometimes"},
        std::vector<std::string>{"--port", "70000"}, std::vector<std::string>{"--port"}}) {
    args.insert(args.begin(), FAKE_OLLAMA_PROGRAM);
    Child fake(args);
    EXPECT_EQ(fake.wait(), 2) << args[1];
  }
}

}  // namespace
