// A handler's view of its client while it runs: a client that leaves is
// marked gone, one that stays or sends its next request at once is not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "harness.h"

namespace sorvani::http::testing {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// What the waiting handler saw.
struct Probe {
  std::atomic<int> entered{0};
  std::atomic<bool> answer{false};  // the test lets the handler answer
  std::atomic<bool> ended{false};
  std::atomic<bool> saw_gone{false};
};

// GET /wait looks at its client's presence until the client has gone or
// the test lets it answer; GET /ok answers at once.
Router presence_router(std::shared_ptr<Probe> probe) {
  Router router;
  router.get("/wait", open_access([probe](Request& request) -> awaitable<Response> {
               ++probe->entered;
               boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
               while (!request.presence->gone() && !probe->answer) {
                 timer.expires_after(5ms);
                 co_await timer.async_wait(boost::asio::use_awaitable);
               }
               probe->saw_gone = request.presence->gone();
               probe->ended = true;
               co_return text_reply(200, probe->saw_gone ? "gone" : "here");
             }));
  router.get("/ok", open_access([](Request&) -> awaitable<Response> {
               co_return text_reply(200, "ok");
             }));
  return router;
}

// Polls `done` until it holds; false after a minute (a hung test).
template <class F>
bool handler_reaches(F done) {
  for (int i = 0; i < 12000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

const std::string kWait = "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kOk = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(HttpPresence, AClientThatLeavesIsMarkedGoneOneThatStaysIsNot) {
  struct Case {
    const char* what;
    std::string sent;
    bool leaves;
    std::vector<std::string> replies;  // what a client that stays reads
  };
  const Case cases[] = {
      {"the client closes", kWait, true, {}},
      {"the client waits", kWait, false, {"here"}},
      {"the client sends its next request", kWait + kOk, false, {"here", "ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto probe = std::make_shared<Probe>();
    Harness h(presence_router(probe));
    auto client = std::make_unique<Client>(h.port());
    client->send(c.sent);
    ASSERT_TRUE(handler_reaches([&] { return probe->entered.load() == 1; }));
    if (c.leaves) {
      client.reset();
      ASSERT_TRUE(handler_reaches([&] { return probe->ended.load(); })) << "the handler never saw it";
      EXPECT_TRUE(probe->saw_gone);
      continue;
    }
    probe->answer = true;
    for (const std::string& expected : c.replies) {
      auto reply = client->read_reply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->body, expected);
    }
    EXPECT_FALSE(probe->saw_gone);
  }
}

}  // namespace
}  // namespace sorvani::http::testing
