#pragma once
// Logging: spdlog loggers named by target ("sorvani_daemon::server"), each
// with the level its target gets from a filter written in the usual
// directive syntax ("sorvani_daemon=info,warn"), written to standard output,
// standard error and/or a file. Also the rotation of the studio's run log
// and the redaction of secrets before anything reaches a log.

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/log/format.h"

namespace sorvani::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// One "target=level" pair; a bare level has an empty target.
struct Directive {
  std::string target;
  Level level = Level::Trace;
};

// Which records pass: for a target, the directive with the longest target
// that the record's target begins with decides; a target that no directive
// names gets the default level.
struct Filter {
  Level default_level = Level::Off;
  std::vector<Directive> directives;  // with a non-empty target each
};

// The daemon's filter when none is configured.
inline constexpr std::string_view kDefaultDirectives = "sorvani_daemon=info,warn";
// The environment variable that holds the filter directives.
inline constexpr std::string_view kFilterVariable = "SORVANI_LOG";

// Parses comma-separated directives: a bare level ("warn") sets the default,
// "target=level" sets a target's level, a bare target enables all of its
// records. Levels: trace, debug, info, warn, error, off (any case). The empty
// text gives error as the default. Any malformed directive fails the whole
// text.
Result<Filter> parse_filter(std::string_view directives);

// The filter from the variable above, or the default directives when the
// variable is unset or does not parse.
Filter filter_from_environment();

// The level from which records of `target` pass (Off: none pass).
Level level_for(const Filter& filter, std::string_view target);
bool enabled(const Filter& filter, std::string_view target, Level level);

struct Output {
  bool to_stdout = false;
  bool to_stderr = false;
  std::optional<std::filesystem::path> file;  // appended to
  bool colour = false;                        // on the standard streams only
};

// False when NO_COLOR holds a non-empty value.
bool colour_from_environment();

// Sets the process's filter and outputs, for loggers made before and after.
// Meant for start-up, before other threads log.
// Fails only when the file cannot be opened; nothing changes then.
Status install(const Filter& filter, const Output& output);

// The logger of `target`, made on first use with the installed outputs and
// its level from the installed filter. Before `install` it has no outputs.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Studio log rotation, once at the start of a studio run: creates
// `<home>/.sorvani` (mode 0700), moves `studio.log` to `studio.prev.log`
// (replacing it), creates an empty `studio.log` and makes it the process's
// standard output and standard error. Never fails to its caller: any failure
// leaves the standard streams where they were.
//
// Two studios on one home (started at the same moment) share the log: the
// rotation is done under a lock on the state folder, a running studio holds
// `.sorvani/studio.lock` shared for as long as it lives, and a studio that
// finds it held appends to the log the other one writes instead of moving
// it away. The log is opened for appending, so lines of both stay whole.
void rotate_studio_log(const std::filesystem::path& home);

// The terminal (or whatever else) the process's standard error was before
// the rotation gave it to the log: kept open for what must reach the person
// who started the studio, not just the log. Before a rotation it is the
// standard error itself.
void write_to_console(std::string_view text);
// Whether that stream is a terminal.
bool console_is_terminal();
// Whether the rotation took the standard streams over for the log.
bool streams_in_log();

// `text` with the secrets it may carry replaced by "<redacted>": values of
// URL query or fragment parameters that carry tokens or keys ("t", "token",
// "access_token", "key", "api_key", "password", "secret"), the password of a
// URL's user part, and "Bearer" credentials. Everything else is unchanged.
std::string redact(std::string_view text);

}  // namespace sorvani::log
