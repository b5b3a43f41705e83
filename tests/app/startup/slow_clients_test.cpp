// The built studio filled with clients that send part of a request's head,
// or a whole head and part of its body, and stall: a newcomer with a whole
// request is still served, a slow one giving way to it, instead of every
// newcomer being refused with 503 until the slow ones time out. Which head gives way is the server's own test's
// (tests/base/http/limits_test.cpp).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "studio_child.h"
#include "support/http_client.h"
#include "support/temp_folder.h"

namespace sorvani::app::testing {
namespace {

using namespace std::chrono_literals;
using sorvani::testing::HttpClient;
using sorvani::testing::TempFolder;

// The studio's cap on open connections.
constexpr std::size_t kStudioConnections = 1024;

// Enough descriptors for the test's clients and the studio's side of them
// (the studio inherits the limit); false when the system allows fewer.
bool room_for_connections(std::size_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t wanted = static_cast<rlim_t>(count + 256);
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The studio's established connections on `port` whose bytes it has all
// read (a connection it has not yet accepted still holds what was sent).
std::size_t connections_read(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the titles
  std::size_t read = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    if (state != "01") continue;  // established
    const std::size_t split = queues.find(':');
    if (split != std::string::npos && std::stoul(queues.substr(split + 1), nullptr, 16) == 0) ++read;
  }
  return read;
}

// What each slow client sends before it stalls, cut at another point for
// each: part of a request's head, or a whole head and part of its body (a
// session's JSON; the studio cannot give that request its handler yet).
struct SlowKind {
  const char* name;
  std::string (*part)(const StudioChild& studio, std::size_t i);
};

std::string part_of_a_head(const StudioChild& studio, std::size_t i) {
  const std::string head = studio.request("GET", "/api/app/info");
  return head.substr(0, 1 + i % (head.size() - 4));
}

std::string a_head_and_part_of_its_body(const StudioChild& studio, std::size_t i) {
  const std::string whole = studio.request("PUT", "/api/app/session", std::string(4096, ' ') + "{}");
  const std::size_t body = whole.find("\r\n\r\n") + 4;
  return whole.substr(0, body + 1 + i % 1000);
}

TEST(SlowClients, ANewcomerWithAWholeRequestIsServedWhileSlowHeadsFillTheStudio) {
  if (!room_for_connections(2 * kStudioConnections + 64)) GTEST_SKIP() << "too few descriptors for the clients";
  for (const SlowKind& kind : {SlowKind{"part of a head", part_of_a_head},
                               SlowKind{"a head and part of its body", a_head_and_part_of_its_body}}) {
    SCOPED_TRACE(kind.name);
    TempFolder folder;
    StudioChild studio(folder.path(), folder / "home", {});
    ASSERT_TRUE(studio.start()) << studio.log();
    std::vector<std::unique_ptr<HttpClient>> slow;
    for (std::size_t i = 0; i < kStudioConnections; ++i) {
      slow.push_back(std::make_unique<HttpClient>(studio.port()));
      ASSERT_TRUE(slow.back()->send(kind.part(studio, i)));
    }
    ASSERT_TRUE(wait_until([&] { return connections_read(studio.port()) >= kStudioConnections; }, 60s))
        << connections_read(studio.port()) << " read";

    for (int newcomer = 0; newcomer < 3; ++newcomer) {
      HttpClient client(studio.port());
      client.send(studio.request("GET", "/api/app/info"));
      const auto reply = client.read_reply();
      ASSERT_TRUE(reply) << newcomer;
      EXPECT_EQ(reply->status, 200) << newcomer << ": " << reply->body;
    }
  }
}

}  // namespace
}  // namespace sorvani::app::testing
