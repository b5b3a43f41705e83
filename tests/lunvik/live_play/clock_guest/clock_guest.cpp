// The guest's clock measurement as a process of its own:
//
//   live_play_clock_guest <master address> <peer token>
//
// follows nothing and fetches nothing: it holds a guest's session for the
// master, measures the master's clock once (five exchanges with its clock
// route) and prints "offset_ms <n> rtt_ms <n>", then ends. Exit 1 when the
// measurement gave nothing.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "base/async/runtime.h"
#include "lunvik/live_play/guest_tasks.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/peer_state.h"

namespace {

namespace net = boost::asio;
using namespace sorvani;

net::awaitable<Result<peer::PeerAnswer>> clock_guest_ask(std::shared_ptr<peer::PeerState> peers,
                                                         std::string master, peer::PeerCall call) {
  co_return co_await peer::send_peer_request(std::move(peers), master, std::move(call));
}

net::awaitable<std::string> clock_guest_measure(std::shared_ptr<live_session::LiveState> live,
                                                std::string master, std::string token) {
  {
    auto held = co_await live->live.write();
    live_session::LiveSession session;
    session.set = "probe";
    session.master_set = "probe";
    session.me = "probe";
    session.master = master;
    session.token = token;
    session.is_guest = true;
    session.generation = 1;
    held->emplace(std::move(session));
  }
  auto peers = std::make_shared<peer::PeerState>();
  peers->executor = co_await net::this_coro::executor;
  live_play::GuestHooks hooks;
  hooks.ask_master = [peers](std::string to, peer::PeerCall call) {
    return clock_guest_ask(peers, std::move(to), std::move(call));
  };
  hooks.notice = [](std::string) {};
  co_await live_play::measure_master_clock(live, hooks);
  auto held = co_await live->live.read();
  if ((*held)->rtt_ms == 0 && (*held)->offset_ms == 0) co_return std::string();
  co_return "offset_ms " + std::to_string((*held)->offset_ms) + " rtt_ms " + std::to_string((*held)->rtt_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: live_play_clock_guest <master address> <peer token>\n");
    return 2;
  }
  async::Runtime runtime(async::RuntimeOptions{2, 2});
  auto live = std::make_shared<live_session::LiveState>();
  const std::string master = argv[1];
  const std::string token = argv[2];
  auto measured = runtime.block_on([&] { return clock_guest_measure(live, master, token); });
  if (!measured || measured->empty()) {
    std::fprintf(stderr, "no measurement\n");
    return 1;
  }
  std::printf("%s\n", measured->c_str());
  return 0;
}
