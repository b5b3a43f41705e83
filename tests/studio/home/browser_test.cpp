/*
 * Checks how an address reaches the desktop's opener and what is reported when there is none. Both
 * tests swap PATH for the length of the test, so the lookup finds a script written here or
 * nothing, and collect standard error in a file meanwhile. PATH and the standard error descriptor
 * belong to the whole process, so these helpers must not overlap with other threads that use them.
 */
#include "studio/home/browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::home {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Points PATH at one folder for the test's duration.
class PathOverride {
 public:
  explicit PathOverride(const std::filesystem::path& folder) {
    // Copied at once, because the pointer from getenv may not outlive the setenv below.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// What the code under test writes to standard error while it runs.
template <class Body>
std::string captured_stderr(const std::filesystem::path& file, Body body) {
  // Flushed before each switch of the descriptor, so that buffered text lands on the side where it
  // was written.
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return read_text(file);
}

TEST(OpenInBrowser, HandsTheAddressToTheDesktopHandler) {
  TempFolder temp;
  // The script writes to a ".part" file and renames it, so once this name exists its content is
  // complete.
  const auto opened = temp.path() / "opened";
  write_text(temp.path() / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" +
                                           opened.string() + ".part\"\nmv \"" + opened.string() +
                                           ".part\" \"" + opened.string() + "\"\n");
  ::chmod((temp.path() / "xdg-open").c_str(), 0755);
  // The temporary folder comes first so its xdg-open wins; the system folders stay for the mv the
  // script calls.
  PathOverride path(temp.path().string() + ":/bin:/usr/bin");
  std::string errors = captured_stderr(
      temp.path() / "stderr", [] { open_in_browser("http://127.0.0.1:7749/#t=sv_abc def"); });
  EXPECT_EQ(errors, "");
  // The handler may still be running after the call returns, so this polls for up to 500 x 10 ms,
  // 5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The leading 1 is the script's argument count: the space in the address did not split it.
  EXPECT_EQ(read_text(opened), "1|http://127.0.0.1:7749/#t=sv_abc def");
}

// With no handler on PATH, opening the case's "address" prints its
// "errors" where the studio was started (the address itself never).
SORVANI_TEXT_CASES(OpenInBrowserFailures, "tests/studio/home/cases/browser",
                   [](const testing::TextCase& c) {
                     TempFolder temp;
                     PathOverride path(temp.path());
                     const std::string address = c.lines("address").at(0);
                     return testing::Outputs{
                         {"errors", captured_stderr(temp.path() / "stderr",
                                                    [&] { open_in_browser(address); })}};
                   });

}  // namespace
}  // namespace sorvani::home
