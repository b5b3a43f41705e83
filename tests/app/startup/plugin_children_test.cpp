// The built studio's plug-in host children. Each is given only its pipes:
// the studio's sockets (its port, its clients, a hosted set's listener)
// stay the studio's, and every descriptor the studio holds is
// close-on-exec. Each ends when the studio ends, however it ends (quit, a
// signal, kill -9), even while its plug-in hangs in a call, and the
// studio's port is free again then. A bundle that hangs or crashes a scan
// costs that scan alone: the calls after it pass it over at once, list it
// with what happened, and load it again once its file changes. A render
// whose samples are not numbers fails. The proof is the plug-ins' own
// signs (a file each, named by its process), never a clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_studio.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::app::testing {
namespace {

using namespace std::chrono_literals;
using sorvani::testing::HttpClient;
using sorvani::testing::TempFolder;

// Whether a listening socket could be bound to the port now, as a studio
// starting again binds it: a socket still listening there (a child's
// copy of the studio's) keeps it.
bool port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return bound;
}

std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
  std::vector<pid_t> left;
  for (pid_t pid : pids)
    if (sorvani::testing::process_running(pid)) left.push_back(pid);
  return left;
}

// Kills whatever a failed test left behind.
struct Reaper {
  std::vector<pid_t> pids;
  ~Reaper() {
    for (pid_t pid : pids)
      if (sorvani::testing::process_running(pid)) ::kill(pid, SIGKILL);
  }
};

TEST(PluginChildren, EndWithTheStudioHoweverItEndsAndLeaveItsPortFree) {
  struct Ending {
    const char* name;
    std::function<void(PluginStudio&)> end;
  };
  const Ending endings[] = {
      {"quit from the page", [](PluginStudio& studio) { EXPECT_EQ(studio.call("POST", "/api/app/quit").status, 200); }},
      {"SIGTERM", [](PluginStudio& studio) { ::kill(studio.pid(), SIGTERM); }},
      {"kill -9", [](PluginStudio& studio) { ::kill(studio.pid(), SIGKILL); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    TempFolder folder;
    PluginStudio studio(folder, {"sorvani-hostile.clap", "sorvani-full.clap"});
    ASSERT_TRUE(studio.start()) << studio.log();
    const std::uint16_t port = studio.port();
    // Hung in process() and in init(), each on a connection of its own,
    // beside a connection kept alive after its answer.
    std::vector<std::unique_ptr<HttpClient>> renders;
    for (const char* plugin : {"sorvani.test.hangs", "sorvani.test.init-hangs", "sorvani.test.hangs"})
      renders.push_back(studio.send("POST", "/api/render", render_body("hung", plugin)));
    auto kept = std::make_unique<HttpClient>(port);
    kept->send(studio.request("GET", "/api/app/info"));
    ASSERT_TRUE(kept->read_reply());
    ASSERT_TRUE(wait_until([&] { return studio.hanging().size() == 3; }, 60s)) << studio.log();
    Reaper reaper{studio.hanging()};

    ending.end(studio);
    ASSERT_TRUE(studio.wait_end(30s)) << "the studio did not end";
    EXPECT_TRUE(wait_until([&] { return still_running(reaper.pids).empty(); }, 20s))
        << still_running(reaper.pids).size() << " plug-in host children outlived the studio";
    EXPECT_TRUE(port_free(port)) << "the studio's port is still held after it ended";
  }
}

// Every descriptor of `pid` from 3 up that is not close-on-exec, as
// "<fd> <target>" lines.
std::string inheritable_descriptors(pid_t pid) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  std::string found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(process / "fd", error)) {
    const std::string fd = entry.path().filename().string();
    if (std::stoi(fd) < 3) continue;
    std::ifstream info(process / "fdinfo" / fd);
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("flags:", 0) != 0) continue;
      const unsigned long flags = std::stoul(line.substr(6), nullptr, 8);
      if ((flags & 02000000) == 0) {
        std::error_code unreadable;
        found += fd + " " + std::filesystem::read_symlink(entry.path(), unreadable).string() + "\n";
      }
    }
  }
  return found;
}

// The lines of a report whose descriptor, from 3 up, is not a pipe.
std::string beyond_pipes(const std::string& report) {
  std::istringstream lines(report);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || std::stoi(line.substr(0, space)) < 3) continue;
    if (line.compare(space + 1, 5, "pipe:") != 0) out += line + "\n";
  }
  return out;
}

TEST(PluginChildren, AreGivenOnlyTheirPipesWhateverTheStudioHasOpen) {
  TempFolder folder;
  PluginStudio studio(folder, {"sorvani-misfits.clap", "sorvani-hostile.clap"});
  ASSERT_TRUE(studio.start()) << studio.log();
  // The studio holds a hosted set's listener, a kept-alive client, and the
  // pipes of a render hung in another child.
  ASSERT_EQ(studio.call("POST", "/api/app/sets", R"({"name":"friday"})").status, 200);
  const auto hosted = studio.call("POST", "/api/app/live/host", R"({"addr":"127.0.0.1:0"})");
  ASSERT_EQ(hosted.status, 200) << hosted.body;
  HttpClient kept(studio.port());
  kept.send(studio.request("GET", "/api/app/info"));
  ASSERT_TRUE(kept.read_reply());
  auto hung = studio.send("POST", "/api/render", render_body("hung", "sorvani.test.hangs"));
  ASSERT_TRUE(wait_until([&] { return studio.hanging().size() == 1; }, 60s)) << studio.log();
  Reaper reaper{studio.hanging()};

  EXPECT_EQ(inheritable_descriptors(studio.pid()), "") << "descriptors of the studio a child would inherit";
  const auto rendered = studio.call("POST", "/api/render", render_body("looks", "sorvani.test.descriptors"));
  EXPECT_EQ(rendered.body, R"({"rendered":true})");
  ASSERT_EQ(studio.reporting().size(), 1u);
  const std::string report = studio.report_of(studio.reporting().front());
  ASSERT_NE(report, "");
  EXPECT_EQ(beyond_pipes(report), "") << "what the plug-in's process was given beside its pipes:\n" << report;
}

// The studio's answer to each call of a case, and after each how many
// plug-in host processes have hung or crashed so far (each leaves a file).
// A call is "GET <target>", "POST <target> <body>", or "change <bundle>"
// (its file rewritten, one byte longer).
std::string transcript(PluginStudio& studio, const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& call : calls) {
    out += "> " + call + "\n";
    if (call.rfind("change ", 0) == 0) {
      std::ofstream(studio.plugins() / call.substr(7), std::ios::app | std::ios::binary) << '\0';
      continue;
    }
    const std::size_t space = call.find(' ');
    const std::size_t body = call.find(' ', space + 1);
    const std::string method = call.substr(0, space);
    const std::string target = call.substr(space + 1, body == std::string::npos ? std::string::npos : body - space - 1);
    const auto reply = studio.call(method, target, body == std::string::npos ? "" : call.substr(body + 1));
    std::string text = std::to_string(reply.status) + " " + reply.body;
    for (std::size_t at; (at = text.find(studio.plugins().string())) != std::string::npos;)
      text.replace(at, studio.plugins().string().size(), "{plugins}");
    out += text + "\n";
    out += "hung or crashed so far: " + std::to_string(studio.hanging().size()) + "\n";
  }
  return out;
}

SORVANI_TEXT_CASES(PluginCalls, "tests/app/startup/cases/plugin_calls", [](const sorvani::testing::TextCase& c) {
  TempFolder folder;
  PluginStudio studio(folder, c.lines("bundles"), c.text("time limit").substr(0, c.text("time limit").size() - 1));
  if (!studio.start()) return sorvani::testing::Outputs{{"transcript", "the studio did not start\n" + studio.log()}};
  return sorvani::testing::Outputs{{"transcript", transcript(studio, c.lines("calls"))}};
});

}  // namespace
}  // namespace sorvani::app::testing
