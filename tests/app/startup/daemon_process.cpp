/*
 * Starts programs for end-to-end tests, waits for them with time limits and talks to them over
 * loopback. A child's output goes to files, or to a pseudo-terminal that a thread keeps draining,
 * and tests poll that text to learn when the program is ready and which port it got. Exit is
 * collected by polling waitpid, and a flag records that the child was reaped, which later waits
 * and the destructor depend on.
 */
#include "daemon_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/source_paths.h"

extern char** environ;

namespace sorvani::app::testing {

std::filesystem::path daemon_program() {
  return std::filesystem::path(SORVANI_BINARY_DIR) / "sorvani";
}

std::filesystem::path fake_ollama_program() {
  return std::filesystem::path(SORVANI_BINARY_DIR) / "components/tools/fake_ollama/fake_ollama";
}

namespace {

// The order decides who wins: the inherited environment comes first, then the listed names are
// removed, then NO_COLOR is set, and the overrides go last. A test can therefore set a removed
// name again for its own child.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  static const char* const kDropped[] = {"OPENAI_API_KEY", "DEEPSEEK_API_KEY", "SORVANI_LOG",
                                         "SORVANI_HOME", "CLAP_PATH"};
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Splitting at the first equals sign keeps later ones in the value: "A=b=c" becomes A with
    // "b=c".
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const char* name : kDropped) env.erase(name);
  env["NO_COLOR"] = "1";
  for (const auto& [name, value] : overrides) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The result points into the given strings, so they must stay alive and unchanged while it is
// used. The null at the end is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Terminal::Terminal() {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal");
  device_ = name;
  // Drained all the time, so a child never blocks on a full terminal.
  reader_ = std::thread([this] {
    char buffer[4096];
    while (!stopping_.load()) {
      pollfd ready{master_, POLLIN, 0};
      // The 50 ms limit lets the loop look at the stop flag again even when no child writes
      // anything.
      if (::poll(&ready, 1, 50) <= 0) continue;
      // No child holds the terminal (a hang-up): nothing to read for now.
      const ssize_t got = (ready.revents & POLLIN) ? ::read(master_, buffer, sizeof buffer) : 0;
      if (got <= 0) {
        // A hang-up makes poll return at once, so without this pause the loop would spin until a
        // child opens the terminal.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<std::size_t>(got));
    }
  });
}

Terminal::~Terminal() {
  // The flag comes first, then the join, then the close, so the thread cannot read from a
  // descriptor that is already closed.
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  ::close(master_);
}

std::string Terminal::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& folder,
                           const std::map<std::string, std::string>& env,
                           const Terminal* terminal) {
  // Counted across the whole test process, so children started in the same folder write to
  // different files, such as child1.out and child2.out.
  static std::atomic<int> counter = 0;
  const std::string stem = "child" + std::to_string(++counter);
  out_ = folder / (stem + ".out");
  err_ = folder / (stem + ".err");
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = child_environment(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (terminal) {
    // The terminal is opened as standard output and then duplicated, so both streams end up in one
    // text in the order written.
    posix_spawn_file_actions_addopen(&actions, 1, terminal->device().c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  // The program starts with nothing of the test's open but its streams, so
  // that what it holds is what it opened.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // These arrays point into argv and envp, which have to live until posix_spawn has returned.
  auto argp = pointers(argv);
  auto envpp = pointers(envp);
  // posix_spawn returns the error number itself, so the message is made from the result and not
  // from errno.
  const int failed =
      posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argp.data(), envpp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
}

ChildProcess::~ChildProcess() {
  // A reaped child's process id may already belong to another process, so it must not be
  // signalled. Otherwise the kill is followed by a wait, which leaves no zombie behind.
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Set for an end by signal too. The caller gets no status then, but wait_end can still tell
      // this from a child that is running.
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ChildProcess::wait_end(std::chrono::milliseconds limit) {
  // A child can be reaped only once; waiting again would find nothing and run to the full limit.
  if (!reaped_) wait_exit(limit);
  return reaped_;
}

std::string ChildProcess::out() const { return sorvani::testing::read_text(out_); }
std::string ChildProcess::err() const { return sorvani::testing::read_text(err_); }

Finished run_daemon(const std::vector<std::string>& args, const std::filesystem::path& folder,
                    const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds limit) {
  ChildProcess child(daemon_program(), args, folder, env);
  Finished finished;
  // After a timeout this is empty, the output holds what was written so far, and the child is
  // killed when the function returns.
  finished.status = child.wait_exit(limit);
  finished.out = child.out();
  finished.err = child.err();
  return finished;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried once even with a limit of zero and
  // once more after the last sleep.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {
// libcurl may deliver a body in several pieces, so they are appended. Returning a count other than
// the one received would make it abort the transfer.
size_t keep_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}
}  // namespace

HttpReply http_request(const std::string& method, std::uint16_t port, const std::string& path,
                       const std::string& token, const std::string& body) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  if (!curl) return reply;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_slist* headers = nullptr;
  if (!token.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST" || method == "PUT") {
    // libcurl keeps only the pointer, so the body must outlive the transfer. The explicit size on
    // the next line sends bodies containing zero bytes whole.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    headers = curl_slist_append(headers, "Content-Type: application/json");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Bypasses proxies named in the environment, which could not reach this machine's loopback.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  // Keeps libcurl from using signals for its timeouts, which matters in a process with other
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(curl) == CURLE_OK) {
    // Read only after a complete transfer, so a refused connection or a timeout leaves the status
    // at 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

HeldPort::HeldPort(Mode mode) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, which asks the system to choose one; getsockname then
  // reports which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (mode == Mode::listening && ::listen(fd_, 8) != 0)) {
    throw std::runtime_error("cannot hold a port");
  }
  socklen_t length = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
}

HeldPort::~HeldPort() { ::close(fd_); }

ServeRun start_serve(const std::vector<std::string>& args, const std::filesystem::path& folder) {
  std::vector<std::string> argv = {"serve", "--addr", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  ServeRun run;
  run.process = std::make_unique<ChildProcess>(daemon_program(), argv, folder);
  // The port is looked up only once this text is out. If it does not appear within the limit, the
  // port stays 0 and the process is still returned, so a test can read its output.
  if (wait_until([&] { return run.out().find("on this machine.\n\n") != std::string::npos; })) {
    run.port = port_after(run.out(), kServeListening).value_or(0);
  }
  return run;
}

// Uses the first place where the marker occurs and reads digits up to the first other character,
// so "4100" followed by a line break gives 4100. No digits, 0 or a number such as 70000 gives
// none.
std::optional<std::uint16_t> port_after(const std::string& text, const std::string& before) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return std::nullopt;
  const char* first = text.data() + at + before.size();
  unsigned port = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), port);
  if (error != std::errc() || end == first || port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace sorvani::app::testing
