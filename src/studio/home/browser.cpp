#include "studio/home/browser.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/fs/fs.h"
#include "base/process/process.h"

namespace sorvani::home {

namespace {

void say_no_browser(const std::string& reason) {
  std::fprintf(stderr, "  could not open a browser (%s); open the address above by hand\n",
               reason.c_str());
  std::fflush(stderr);
}

std::string ending_text(const process::ExitStatus& ended) {
  if (ended.exit_code) return "xdg-open ended with status " + std::to_string(*ended.exit_code);
  return "xdg-open was stopped by a signal";
}

}  // namespace

void open_in_browser(std::string_view address, std::function<void()> failed) {
  // Looked up here, so that a missing handler is told in the system's own
  // words ("No such file or directory (os error 2)").
  const std::optional<std::filesystem::path> program = process::find_on_path("xdg-open");
  if (!program) {
    say_no_browser(fs::os_error_text(ENOENT));
    if (failed) failed();
    return;
  }
  // Nobody waits for the handler. What it prints quotes the address, token
  // and all, so it goes to the log masked, never to the studio's streams.
  auto ended = [failed](const process::ExitStatus& how) {
    if (how.exit_code == 0) return;
    say_no_browser(ending_text(how));
    if (failed) failed();
  };
  Status started = process::spawn_detached({program->string(), std::string(address)}, {}, std::move(ended));
  if (!started) {
    say_no_browser(started.error().one_line());
    if (failed) failed();
  }
}

}  // namespace sorvani::home
