#include "base/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include "base/fs/fs.h"
#include "base/log/log.h"

extern char** environ;

namespace sorvani::process {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "sorvani_daemon::process";
constexpr std::string_view kFallbackPath = "/usr/local/bin:/usr/bin:/bin";

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fs::os_error(errno);
  return Pipe{fds[0], fds[1]};
}

std::string variable_name(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

// The studio's environment with the removals and additions applied, as
// NAME=value texts.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string name = variable_name(*entry);
    bool replaced = false;
    for (const auto& [added, value] : options.environment) replaced = replaced || added == name;
    for (const std::string& unset : options.unset_environment) replaced = replaced || unset == name;
    if (!replaced) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
  return entries;
}

std::string search_path(const RunOptions& options) {
  for (auto it = options.environment.rbegin(); it != options.environment.rend(); ++it) {
    if (it->first == "PATH") return it->second;
  }
  const char* path = std::getenv("PATH");
  return path ? std::string(path) : std::string(kFallbackPath);
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

// What the child does between its start and its program, all of it
// prepared beforehand: it shares the studio's memory until the program
// runs, so it only makes system calls (no allocation, no lock).
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // The descriptor each standard stream becomes; kNull for /dev/null,
  // kKeep for the studio's own.
  int streams[3] = {};
  // A folder the child keeps as kPassedFolder; -1: none.
  int passed_folder = -1;
  const char* working_folder = nullptr;  // null: the studio's own
  pid_t studio = -1;
  // Written by the child when something fails before its program runs:
  // the error number, and whether it was the working folder.
  int error = 0;
  bool in_working_folder = false;
};

constexpr int kNull = -1;
constexpr int kKeep = -2;

// Every descriptor from `lowest` up is closed: the child gets only its
// three streams, whatever the studio or a library left open without
// close-on-exec.
void close_from(int lowest) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0) return;
  rlimit open_files{};
  const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY
                         ? std::min<rlim_t>(open_files.rlim_cur, 1u << 20)
                         : 1u << 16;
  for (int fd = lowest; static_cast<rlim_t>(fd) < end; ++fd) ::close(fd);
}

[[noreturn]] void child_failed(ChildPlan& plan, bool in_working_folder = false) {
  plan.error = errno == 0 ? EINVAL : errno;
  plan.in_working_folder = in_working_folder;
  ::_exit(127);
}

int child_main(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  // Default signal handling whatever the studio uses; the mask stays full
  // (as the launcher set it) until the program runs.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  // Its own process group, so a time-out kills what the child started too.
  ::setpgid(0, 0);
  // Ends with the studio, however the studio ends; a studio that has
  // already gone before this was set finds the child adopted.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.studio) ::_exit(127);
  // The streams' sources are moved above 2 first, so that putting one in
  // place never overwrites another's source.
  int sources[3];
  for (int i = 0; i < 3; ++i) {
    sources[i] = plan.streams[i];
    if (sources[i] == kNull) {
      sources[i] = ::open("/dev/null", i == 0 ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CLOEXEC);
      if (sources[i] < 0) child_failed(plan);
    } else if (sources[i] >= 0 && sources[i] < 3) {
      sources[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
      if (sources[i] < 0) child_failed(plan);
    }
  }
  int passed = plan.passed_folder;
  if (passed >= 0 && passed < 3) {
    passed = ::fcntl(passed, F_DUPFD_CLOEXEC, 3);
    if (passed < 0) child_failed(plan);
  }
  for (int i = 0; i < 3; ++i) {
    if (sources[i] != kKeep && ::dup2(sources[i], i) < 0) child_failed(plan);
  }
  if (passed >= 0) {
    // dup2 onto itself would leave it close-on-exec.
    const bool placed = passed == kPassedFolder ? ::fcntl(passed, F_SETFD, 0) == 0
                                                : ::dup2(passed, kPassedFolder) == kPassedFolder;
    if (!placed) child_failed(plan);
  }
  if (plan.working_folder && ::chdir(plan.working_folder) != 0) child_failed(plan, true);
  close_from(passed >= 0 ? kPassedFolder + 1 : 3);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_failed(plan);
}

// Children are started from one thread of their own that lives as long as
// the studio: the system ends a child at the end of the thread that
// started it, not of the process, and the studio's other threads come and
// go.
class Launcher {
 public:
  static Launcher& get() {
    static Launcher* launcher = new Launcher;  // never destroyed: its thread never ends
    return *launcher;
  }

  // Runs `work` on the launcher's thread and waits for it.
  void run(const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    done.wait();
  }

 private:
  Launcher() {
    std::thread([this] { serve(); }).detach();
  }

  [[noreturn]] void serve() {
    while (true) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty(); });
      std::packaged_task<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
};

// The child's own stack until its program runs (the studio's memory is
// shared until then, its stacks are not).
constexpr std::size_t kChildStack = 256 * 1024;

// Starts the child on the launcher's thread: the pid, or the error number.
std::variant<pid_t, ChildPlan> launch(ChildPlan plan) {
  std::variant<pid_t, ChildPlan> outcome;
  Launcher::get().run([&] {
    static char* stack = static_cast<char*>(std::aligned_alloc(64, kChildStack));
    sigset_t all, previous;
    sigfillset(&all);
    // No handler of the studio's may run in the child while it shares the
    // studio's memory.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(child_main, stack + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
      plan.error = clone_error;
      outcome = plan;
    } else if (plan.error != 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      outcome = plan;
    } else {
      outcome = pid;
    }
  });
  return outcome;
}

Error start_failure(const ChildPlan& failed, const std::string& name, const RunOptions& options) {
  if (failed.in_working_folder)
    return fs::os_error(failed.error).context("working folder " + fs::display(options.working_folder));
  if (failed.error == ENOENT) return fail("program not found: " + name);
  return fs::os_error(failed.error).context("cannot start " + name);
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // write end of its standard input, -1 when not piped
  int out = -1;  // read ends, -1 when not captured
  int err = -1;
};

enum class Streams {
  Capture,  // standard input empty, output and errors to pipes
  Merge,    // standard input empty, output and errors to one pipe
  Pipe,     // standard input and output through pipes, errors shared
};

void close_pipe(Pipe& pipe) {
  close_fd(pipe.read);
  close_fd(pipe.write);
}

// Starts the child with its streams connected as `streams` says.
Result<Child> start(const std::vector<std::string>& argv, const RunOptions& options,
                    Streams streams) {
  if (argv.empty() || argv.front().empty()) return fail("no program given");
  const std::string& name = argv.front();
  std::string program = name;
  if (name.find('/') == std::string::npos) {
    std::optional<fs::Path> found = find_on_path(name, search_path(options));
    if (!found) return fail("program not found: " + name);
    program = found->string();
  }
  if (!options.working_folder.empty()) {
    struct stat info {};
    if (::stat(options.working_folder.c_str(), &info) != 0) {
      return fs::os_error(errno).context("working folder " + fs::display(options.working_folder));
    }
  }

  Pipe in, out, err;
  ChildPlan plan;
  if (streams == Streams::Merge) {
    Result<Pipe> made = make_pipe();
    if (!made) return std::move(made).error();
    out = *made;
    plan.streams[0] = kNull;
    plan.streams[1] = out.write;
    plan.streams[2] = out.write;
  } else {
    Result<Pipe> made_out = make_pipe();
    if (!made_out) return std::move(made_out).error();
    out = *made_out;
    Result<Pipe> made_other = make_pipe();
    if (!made_other) {
      close_pipe(out);
      return std::move(made_other).error();
    }
    if (streams == Streams::Capture) {
      err = *made_other;
      plan.streams[0] = kNull;
      plan.streams[2] = err.write;
    } else {
      in = *made_other;
      plan.streams[0] = in.read;
      plan.streams[2] = kKeep;
    }
    if (streams == Streams::Capture && options.discard_output) {
      close_pipe(out);
      plan.streams[1] = kNull;
    } else {
      plan.streams[1] = out.write;
    }
  }

  std::vector<std::string> args = argv;
  std::vector<std::string> environment = child_environment(options);
  std::vector<char*> arg_pointers = c_strings(args);
  std::vector<char*> env_pointers = c_strings(environment);
  plan.program = program.c_str();
  plan.argv = arg_pointers.data();
  plan.envp = env_pointers.data();
  if (!options.working_folder.empty()) plan.working_folder = options.working_folder.c_str();
  plan.passed_folder = options.passed_folder;
  plan.studio = ::getpid();
  log::get(kLogTarget)->debug("running {}", log::redact(command_line(argv)));

  const std::variant<pid_t, ChildPlan> launched = launch(plan);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  if (const ChildPlan* failed = std::get_if<ChildPlan>(&launched)) {
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);
    return start_failure(*failed, name, options);
  }
  Child child;
  child.pid = std::get<pid_t>(launched);
  child.in = in.write;
  child.out = out.read;
  child.err = err.read;
  return child;
}

int remaining_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
}

// Keeps the last `limit` bytes of `text`. Cut in batches, so a child that
// writes a flood costs no quadratic copying.
void keep_tail(std::string& text, std::optional<std::size_t> limit, bool final) {
  if (!limit || text.size() <= *limit) return;
  if (!final && text.size() < 2 * *limit + 65536) return;
  text.erase(0, text.size() - *limit);
}

// Reads both pipes until they close or the deadline passes; false on
// time-out. Both are drained together, so a child that fills one pipe while
// the other is being read cannot block.
bool drain(Child& child, RunResult& result, std::optional<Clock::time_point> deadline,
           std::optional<std::size_t> error_limit) {
  char buffer[65536];
  while (child.out >= 0 || child.err >= 0) {
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    const int ready = ::poll(fds, 2, remaining_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // cannot happen with valid descriptors; stop reading
    }
    if (ready == 0) return false;
    int* streams[2] = {&child.out, &child.err};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        if (i == 1) keep_tail(result.err, error_limit, false);
      } else if (got == 0 || errno != EINTR) {
        close_fd(*streams[i]);
      }
    }
  }
  return true;
}

void record_status(int status, RunResult& result) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

pid_t wait_for(pid_t pid, int* status, int flags) {
  while (true) {
    const pid_t got = ::waitpid(pid, status, flags);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Waits for the child, which has closed its output, until the deadline;
// false on time-out.
bool reap(pid_t pid, RunResult& result, std::optional<Clock::time_point> deadline) {
  int status = 0;
  if (!deadline) {
    if (wait_for(pid, &status, 0) == pid) record_status(status, result);
    return true;
  }
  while (true) {
    if (wait_for(pid, &status, WNOHANG) == pid) {
      record_status(status, result);
      return true;
    }
    if (Clock::now() >= *deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void kill_child(Child& child, RunResult& result) {
  ::kill(-child.pid, SIGKILL);
  ::kill(child.pid, SIGKILL);  // in case it left its group
  close_fd(child.out);
  close_fd(child.err);
  int status = 0;
  if (wait_for(child.pid, &status, 0) == child.pid) record_status(status, result);
  result.timed_out = true;
}

// A line of a child's output as the log takes it: masked, and cut where
// it grows past the ceiling (the rest of it is dropped, not logged as a
// line of its own that a masking could no longer recognise).
constexpr std::size_t kLoggedLineBytes = 16 * 1024;

void log_line(std::string_view program, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  log::get(kLogTarget)->info("{} printed: {}", program, log::redact(line));
}

// Logs what arrives on `fd` a line at a time, until the writers close it.
void log_output(int fd, std::string_view program) {
  std::string line;
  bool cut = false;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
      if (c == '\n') {
        if (!cut) log_line(program, line);
        line.clear();
        cut = false;
      } else if (!cut && line.size() == kLoggedLineBytes) {
        log_line(program, line + "\xE2\x80\xA6");
        line.clear();
        cut = true;
      } else if (!cut) {
        line += c;
      }
    }
  }
  if (!line.empty() && !cut) log_line(program, line);
}

}  // namespace

Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options) {
  std::optional<Clock::time_point> deadline;
  if (options.time_limit) deadline = Clock::now() + *options.time_limit;
  Result<Child> started = start(argv, options, Streams::Capture);
  if (!started) return std::move(started).error();
  Child& child = *started;
  RunResult result;
  if (!drain(child, result, deadline, options.error_limit) || !reap(child.pid, result, deadline)) {
    kill_child(child, result);
    log::get(kLogTarget)->debug("{} killed after its time limit", argv.front());
  }
  keep_tail(result.err, options.error_limit, true);
  return result;
}

Status spawn_detached(const std::vector<std::string>& argv, const RunOptions& options,
                      std::function<void(const ExitStatus&)> ended) {
  Result<Child> started = start(argv, options, Streams::Merge);
  if (!started) return std::move(started).error();
  const Child child = *started;
  const std::string program = fs::Path(argv.front()).filename().string();
  // The reader also collects the child's exit status, or it stays a zombie.
  std::thread([child, program, ended = std::move(ended)]() mutable {
    log_output(child.out, program);
    ::close(child.out);
    int status = 0;
    RunResult result;
    if (wait_for(child.pid, &status, 0) == child.pid) record_status(status, result);
    if (ended) ended(ExitStatus{result.exit_code, result.signal});
  }).detach();
  return ok_status();
}

InputPipe& InputPipe::operator=(InputPipe&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void InputPipe::close() { close_fd(fd_); }

Status InputPipe::write_all(std::string_view bytes) {
  if (fd_ < 0) return fs::os_error(EBADF);
  // A write to a pipe whose reader has gone raises SIGPIPE in the writing
  // thread. Keep it blocked for the write and take a pending one away
  // before unblocking, so the write just fails with EPIPE.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (error == EPIPE) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return fs::os_error(error);
  return ok_status();
}

Result<PipedChild> PipedChild::start(const std::vector<std::string>& argv,
                                     const RunOptions& options) {
  Result<Child> started = process::start(argv, options, Streams::Pipe);
  if (!started) return std::move(started).error();
  PipedChild child;
  child.pid_ = started->pid;
  child.input_ = InputPipe(started->in);
  child.output_ = started->out;
  return child;
}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::exchange(other.output_, -1)) {}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::move(other.input_);
    output_ = std::exchange(other.output_, -1);
  }
  return *this;
}

PipedChild::~PipedChild() { release(); }

void PipedChild::release() {
  if (pid_ >= 0) kill();
  input_.close();
  close_fd(output_);
}

InputPipe PipedChild::take_input() { return std::move(input_); }

Result<std::size_t> PipedChild::read_output(char* buffer, std::size_t size) {
  if (output_ < 0) return std::size_t{0};
  while (true) {
    const ssize_t got = ::read(output_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fs::os_error(errno);
  }
}

void PipedChild::close_output() { close_fd(output_); }

Result<ExitStatus> PipedChild::wait() {
  if (pid_ < 0) return fs::os_error(ECHILD);
  int status = 0;
  const pid_t got = wait_for(pid_, &status, 0);
  if (got != pid_) return fs::os_error(errno);
  pid_ = -1;
  RunResult ended;
  record_status(status, ended);
  return ExitStatus{ended.exit_code, ended.signal};
}

std::optional<ExitStatus> PipedChild::try_wait() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  if (wait_for(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  RunResult ended;
  record_status(status, ended);
  return ExitStatus{ended.exit_code, ended.signal};
}

void PipedChild::kill() {
  if (pid_ < 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case it left its group
  int status = 0;
  wait_for(pid_, &status, 0);
  pid_ = -1;
}

std::string passed_folder_path() { return "/proc/self/fd/" + std::to_string(kPassedFolder); }

void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::optional<std::filesystem::path> find_on_path(std::string_view program,
                                                  std::string_view path_value) {
  if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t colon = path_value.find(':', start);
    if (colon == std::string_view::npos) colon = path_value.size();
    const std::string_view folder = path_value.substr(start, colon - start);
    start = colon + 1;
    const fs::Path candidate =
        fs::Path(folder.empty() ? std::string(".") : std::string(folder)) / std::string(program);
    if (fs::is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  return find_on_path(program, path ? std::string_view(path) : kFallbackPath);
}

}  // namespace sorvani::process
