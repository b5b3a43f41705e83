#include "base/log/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/fs/fs.h"
#include "base/text/text.h"

namespace sorvani::log {
namespace {

struct Installed {
  std::mutex mutex;
  Filter filter;
  std::vector<spdlog::sink_ptr> sinks;
};

Installed& installed() {
  static Installed state;
  return state;
}

constexpr std::string_view kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v";

std::optional<Level> parse_level(std::string_view word) {
  const std::string lower = text::ascii_lower(word);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::none_of(target.begin(), target.end(), [](char c) {
    return c == '[' || c == ']' || c == '{' || c == '}' || c == ' ' || c == '\t';
  });
}

Status parse_directive(std::string_view piece, Filter& filter) {
  const std::size_t equals = piece.find('=');
  if (equals == std::string_view::npos) {
    if (std::optional<Level> level = parse_level(piece)) {
      filter.default_level = *level;
      return ok_status();
    }
    if (!valid_target(piece)) return fail("invalid log directive \"" + std::string(piece) + "\"");
    filter.directives.push_back({std::string(piece), Level::Trace});
    return ok_status();
  }
  const std::string_view target = text::trim(piece.substr(0, equals));
  const std::optional<Level> level = parse_level(text::trim(piece.substr(equals + 1)));
  if (!valid_target(target) || !level) {
    return fail("invalid log directive \"" + std::string(piece) + "\"");
  }
  filter.directives.push_back({std::string(target), *level});
  return ok_status();
}

Result<std::vector<spdlog::sink_ptr>> make_sinks(const Output& output) {
  std::vector<spdlog::sink_ptr> sinks;
  const auto mode = output.colour ? spdlog::color_mode::always : spdlog::color_mode::never;
  if (output.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode));
  if (output.to_stderr) sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode));
  if (output.file) {
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(output.file->string(), false));
    } catch (const std::exception& e) {
      return Error("cannot open the log file " + fs::display(*output.file), {e.what()});
    }
  }
  for (auto& sink : sinks) {
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        std::string(kPattern), spdlog::pattern_time_type::utc));
  }
  return sinks;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& name, Installed& state) {
  auto logger = std::make_shared<spdlog::logger>(name, state.sinks.begin(), state.sinks.end());
  logger->set_level(to_spdlog(level_for(state.filter, name)));
  // Records reach the log as they happen: the studio's log is read while it
  // runs and must hold everything up to a crash.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// Query parameters whose values are secrets.
constexpr std::array<std::string_view, 7> kSecretParameters = {
    "t", "token", "access_token", "key", "api_key", "password", "secret"};

bool is_parameter_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '.';
}

bool ends_value(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
         c == '"' || c == '\'' || c == '<' || c == '>' || c == ';' || c == ',';
}

bool ends_credential(char c) { return ends_value(c) || c == '@' || c == '/'; }

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() &&
         text::ascii_lower(text.substr(at, word.size())) == word;
}

constexpr std::string_view kRedacted = "<redacted>";

// Appends the secret value starting at `at` as the redaction mark and returns
// where the value ends.
template <class Ends>
std::size_t redact_value(std::string_view text, std::size_t at, std::string& out, Ends ends) {
  std::size_t end = at;
  while (end < text.size() && !ends(text[end])) ++end;
  if (end > at) out += kRedacted;
  return end;
}

}  // namespace

Result<Filter> parse_filter(std::string_view directives) {
  Filter filter;
  bool any = false;
  std::size_t start = 0;
  while (start <= directives.size()) {
    std::size_t comma = directives.find(',', start);
    if (comma == std::string_view::npos) comma = directives.size();
    const std::string_view piece = text::trim(directives.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    any = true;
    if (Status parsed = parse_directive(piece, filter); !parsed) return std::move(parsed).error();
  }
  if (!any) filter.default_level = Level::Error;
  return filter;
}

Filter filter_from_environment() {
  if (const char* value = std::getenv(std::string(kFilterVariable).c_str())) {
    if (Result<Filter> filter = parse_filter(value)) return std::move(filter).value();
  }
  return std::move(parse_filter(kDefaultDirectives)).value();
}

Level level_for(const Filter& filter, std::string_view target) {
  const Directive* best = nullptr;
  for (const Directive& directive : filter.directives) {
    if (!target.starts_with(directive.target)) continue;
    // The longer target is the more specific one; of equal ones the later wins.
    if (!best || directive.target.size() >= best->target.size()) best = &directive;
  }
  return best ? best->level : filter.default_level;
}

bool enabled(const Filter& filter, std::string_view target, Level level) {
  const Level threshold = level_for(filter, target);
  return threshold != Level::Off && level != Level::Off && level >= threshold;
}

bool colour_from_environment() {
  const char* value = std::getenv("NO_COLOR");
  return value == nullptr || value[0] == '\0';
}

Status install(const Filter& filter, const Output& output) {
  Result<std::vector<spdlog::sink_ptr>> sinks = make_sinks(output);
  if (!sinks) return std::move(sinks).error();
  Installed& state = installed();
  std::lock_guard lock(state.mutex);
  state.filter = filter;
  state.sinks = std::move(*sinks);
  spdlog::apply_all([&](std::shared_ptr<spdlog::logger> logger) {
    logger->sinks() = state.sinks;
    logger->set_level(to_spdlog(level_for(state.filter, logger->name())));
  });
  return ok_status();
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  const std::string name(target);
  Installed& state = installed();
  std::lock_guard lock(state.mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = make_logger(name, state);
  spdlog::register_logger(logger);
  return logger;
}

namespace {

// The standard error the process had before the log took it over; -1 while
// the streams are still the process's own.
std::atomic<int> console_fd{-1};

// Closes a descriptor when the scope ends, unless released.
int flock_retrying(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Opens the log for this run, under the state folder's lock: a fresh one
// (the old one moved to studio.prev.log) when no other studio holds the
// studio lock, else the one that studio writes. The studio lock is then
// held shared, by a descriptor kept (close-on-exec, so children do not keep
// it) for the rest of the process. -1 when the log cannot be opened.
int open_run_log(const fs::Path& state_folder) {
  const fs::Path log_path = fs::join(state_folder, {"studio.log"});
  const fs::Path previous_path = fs::join(state_folder, {"studio.prev.log"});
  const fs::Path lock_path = fs::join(state_folder, {"studio.lock"});
  // Each reached beneath the home without links, as every file of the
  // studio's is.
  Result<fs::Descriptor> folder = fs::open_file(state_folder, O_RDONLY | O_DIRECTORY);
  // Without the folder lock two rotations could cross; rotate all the same
  // rather than start without a log.
  if (folder) (void)flock_retrying(folder->fd(), LOCK_EX);
  Result<fs::Descriptor> lock = fs::open_file(lock_path, O_RDWR | O_CREAT, 0600);
  const bool alone = !lock || flock_retrying(lock->fd(), LOCK_EX | LOCK_NB) == 0;
  int flags = O_WRONLY | O_CREAT | O_APPEND;
  if (alone) {
    // Usually fails because there is no log yet; the previous log then stays.
    (void)fs::rename_path(log_path, previous_path);
    flags |= O_TRUNC;
  }
  Result<fs::Descriptor> file = fs::open_file(log_path, flags, 0666);
  // Shared from here on: another studio's rotation sees this one running.
  // The folder lock is still held, so nobody rotates between the two.
  if (lock && flock_retrying(lock->fd(), LOCK_SH) == 0) (void)lock->release();
  return file ? file->release() : -1;
}

}  // namespace

void rotate_studio_log(const std::filesystem::path& home) {
  const fs::Path state_folder = fs::join(home, {".sorvani"});
  (void)fs::create_folders(state_folder, 0700);
  const int file = open_run_log(state_folder);
  if (file < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // Kept for what the person at the terminal must still see.
  const int console = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // Both streams become the one open file, so they share its position and
  // their lines follow each other in the order written.
  if (::dup2(file, STDOUT_FILENO) < 0) {
    ::close(file);
    if (console >= 0) ::close(console);
    return;
  }
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  if (console >= 0) {
    const int earlier = console_fd.exchange(console);
    if (earlier >= 0) ::close(earlier);
  }
  // A file would make standard output fully buffered, and its lines would
  // then land behind later lines of standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

void write_to_console(std::string_view text) {
  const int saved = console_fd.load();
  if (saved < 0) std::fflush(stderr);
  const int fd = saved >= 0 ? saved : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nobody reads it: the text is lost, quietly
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool console_is_terminal() {
  const int saved = console_fd.load();
  return ::isatty(saved >= 0 ? saved : STDERR_FILENO) == 1;
}

bool streams_in_log() { return console_fd.load() >= 0; }

std::string redact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '?' || c == '&' || c == '#') {
      // A query parameter, or one in the fragment (the studio's paired
      // address carries its token as "#t="): copy its name, then hide its
      // value if it is secret.
      std::size_t name_end = at + 1;
      while (name_end < text.size() && is_parameter_char(text[name_end])) ++name_end;
      out.append(text.substr(at, name_end - at));
      if (name_end < text.size() && text[name_end] == '=') {
        const std::string name = text::ascii_lower(text.substr(at + 1, name_end - at - 1));
        out += '=';
        at = name_end + 1;
        if (std::find(kSecretParameters.begin(), kSecretParameters.end(), name) !=
            kSecretParameters.end()) {
          at = redact_value(text, at, out, ends_value);
        }
        continue;
      }
      at = name_end;
      continue;
    }
    if (c == ':' && text.substr(at).starts_with("://")) {
      // A URL's user part: "user:password@" keeps the user only.
      out += "://";
      at += 3;
      std::size_t end = at;
      while (end < text.size() && !ends_credential(text[end])) ++end;
      const std::size_t colon = text.find(':', at);
      if (end < text.size() && text[end] == '@' && colon < end) {
        out.append(text.substr(at, colon - at + 1));
        out += kRedacted;
        at = end;
      }
      continue;
    }
    if ((c == 'B' || c == 'b') && starts_with_ignoring_case(text, at, "bearer ") &&
        (at == 0 || !is_parameter_char(text[at - 1]))) {
      out.append(text.substr(at, 7));
      at = redact_value(text, at + 7, out, ends_value);
      continue;
    }
    out += c;
    ++at;
  }
  return out;
}

}  // namespace sorvani::log
