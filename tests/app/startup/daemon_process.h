#pragma once
// Running the built `sorvani` (and the fake Ollama) as child processes for
// end-to-end tests: output into files, a clean environment, a time limit on
// every wait, and the child always killed when the test ends.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvani::app::testing {

std::filesystem::path daemon_program();
std::filesystem::path fake_ollama_program();

// A pseudo-terminal for a child's standard streams: what the child writes
// there is collected until the object ends.
class Terminal {
 public:
  Terminal();  // throws when no pseudo-terminal can be had
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The device a child opens as its terminal.
  const std::string& device() const { return device_; }
  // Everything written to it so far (line ends as the terminal made them).
  std::string text() const;

 private:
  int master_ = -1;
  std::string device_;
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

class ChildProcess {
 public:
  // Starts `program` with `args`; standard output and error go to files in
  // `folder`, or both to `terminal` when one is given. `env` entries are
  // set on top of the test's environment, with provider keys and the log
  // filter removed.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& folder,
               const std::map<std::string, std::string>& env = {},
               const Terminal* terminal = nullptr);
  ~ChildProcess();  // kills a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the child has ended within `limit`; none when it
  // still runs (or a signal ended it).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Whether the child has ended, however it ended, within `limit`.
  bool wait_end(std::chrono::milliseconds limit);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// Runs to the end (killed after `limit`): exit status and output.
struct Finished {
  std::optional<int> status;
  std::string out;
  std::string err;
};
Finished run_daemon(const std::vector<std::string>& args, const std::filesystem::path& folder,
                    const std::map<std::string, std::string>& env = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

// Polls `ready` every 20 ms for at most `limit`.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

struct HttpReply {
  long status = 0;  // 0: no reply
  std::string body;
};
// A request to 127.0.0.1 only; `token` empty: no Authorization header.
// `body` goes with a POST or PUT.
HttpReply http_request(const std::string& method, std::uint16_t port, const std::string& path,
                       const std::string& token = {}, const std::string& body = {});

// The port written right after `before` in `text`; none while it is not
// there. A program given port 0 names the port the system gave it, so
// tests never pick a "free" port that another process can take before the
// program binds it.
std::optional<std::uint16_t> port_after(const std::string& text, const std::string& before);

// What `sorvani serve` writes before the port of its kernel and of its FL
// link when given 127.0.0.1 addresses.
inline const std::string kServeListening = "  listening   http://127.0.0.1:";
inline const std::string kServeFlLink = "  fl-link     127.0.0.1:";

// `sorvani serve --addr 127.0.0.1:0` with `args` after it, output in
// `folder`, once its banner is out (or the wait gave up: port 0).
struct ServeRun {
  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;  // the kernel's, as its banner names it
  std::string out() const { return process->out(); }
};
ServeRun start_serve(const std::vector<std::string>& args, const std::filesystem::path& folder);

// A socket on 127.0.0.1 (any port) until the object ends: listening, or
// only bound, so that a connection to it is refused and no program started
// meanwhile can be given its port.
class HeldPort {
 public:
  enum class Mode { listening, refusing };
  explicit HeldPort(Mode mode = Mode::listening);
  ~HeldPort();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace sorvani::app::testing
