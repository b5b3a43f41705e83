#include "studio/tags/ruvo_run.h"

#include <cstdlib>
#include <system_error>

#include "base/fs/fs.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "studio/tags/tag_texts.h"

namespace sorvani::tags {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool holds_tool(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / "ruvo", error);
}

double ruvo_seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// At most `limit` bytes, cut at a character boundary, with "…" when cut.
std::string cut_line(std::string line, std::size_t limit) {
  if (line.size() <= limit) return line;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  return line + "\u2026";
}

}  // namespace

ToolPlaces tool_places_from_process() {
  ToolPlaces places;
  places.path = environment_value("PATH");
  places.home = environment_value("HOME");
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && exe.has_parent_path()) places.own_folder = exe.parent_path();
  return places;
}

std::optional<std::filesystem::path> find_ruvo(const ToolPlaces& places) {
  if (places.path) {
    std::string_view rest = *places.path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::filesystem::path folder(std::string(rest.substr(0, colon)));
      if (folder.is_absolute() && holds_tool(folder)) return folder / "ruvo";
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (places.home && !places.home->empty()) {
    const std::filesystem::path cargo = std::filesystem::path(*places.home) / ".cargo" / "bin";
    if (holds_tool(cargo)) return cargo / "ruvo";
  }
  if (places.own_folder && holds_tool(*places.own_folder)) return *places.own_folder / "ruvo";
  return std::nullopt;
}

std::string last_error_line(std::string_view err) {
  if (!err.empty() && err.back() == '\n') err.remove_suffix(1);
  const std::size_t newline = err.rfind('\n');
  std::string_view line = newline == std::string_view::npos ? err : err.substr(newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return cut_line(text::lossy_utf8(line), kNoteLineBytes);
}

RuvoRun run_ruvo(const std::filesystem::path& program, const std::filesystem::path& corpus,
                 const fs::Descriptor& out, const RuvoLimits& limits) {
  const std::vector<std::string> argv = {
      program.string(), "run",    corpus.string(), "--generator",    "lexical", "--ext",
      "md",             "--budget", "400",         "--max-entities", "5000",    "--out",
      process::passed_folder_path()};
  process::RunOptions options;
  options.passed_folder = out.fd();
  options.discard_output = true;
  options.error_limit = kStderrKept;
  options.time_limit = limits.time_limit;
  const Clock::time_point start = Clock::now();
  Result<process::RunResult> ran = process::run(argv, options);
  RuvoRun run;
  run.seconds = ruvo_seconds_since(start);
  if (!ran) {
    const Error& error = ran.error();
    run.note = ruvo_not_started_note(error.causes.empty() ? error.message : error.causes.back());
  } else if (ran->timed_out) {
    run.note = ruvo_stopped_note(limits.time_limit);
  } else if (ran->exit_code != 0) {
    run.note = ruvo_failed_note(last_error_line(ran->err));
  }
  return run;
}

std::optional<json::Value> read_ruvo_report(const fs::Descriptor& out, std::uint64_t ceiling) {
  Result<std::string> text = fs::read_file_in(out, "report.json", ceiling);
  if (!text) return std::nullopt;
  json::ReadResult<json::Value> parsed = json::parse_value(*text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace sorvani::tags
