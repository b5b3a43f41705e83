// The texts of the endpoint's refusals, each from the situation that
// makes it.

#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"
#include "base/p2p/transport.h"
#include "lunvik/peer/endpoint.h"
#include "lunvik/peer/node_key.h"
#include "lunvik/peer/peer_state.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::peer {
namespace {

using boost::asio::awaitable;

std::shared_ptr<PeerState> endpoint_texts_studio(async::Runtime& runtime,
                                                 const testing::TempFolder& home) {
  auto state = std::make_shared<PeerState>();
  state->home = home.path();
  state->executor = runtime.executor();
  return state;
}

awaitable<std::string> endpoint_texts_message(async::Runtime& runtime,
                                              const std::string& scenario) {
  testing::TempFolder home, master_home;
  auto guest = endpoint_texts_studio(runtime, home);
  if (scenario == "relay-only" || scenario == "not an address") {
    auto bound = co_await bind_peer_endpoint(guest);
    co_return bound.ok() ? "bound" : bound.error().message;
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto master = endpoint_texts_studio(runtime, master_home);
  std::string address;
  if (scenario == "silent") {
    address = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  } else if (scenario == "hosting nothing") {
    auto endpoint = co_await bind_peer_endpoint(master);
    if (!endpoint.ok()) co_return endpoint.error().message;
    address = (*endpoint)->local_address();
  }
  if (!address.empty()) {
    guest->hooks.find_addresses =
        [address](const p2p::PeerId&) -> awaitable<Result<std::vector<std::string>>> {
      co_return std::vector<std::string>{address};
    };
  }
  auto limit = scenario == "silent" ? std::chrono::milliseconds(300) : std::chrono::seconds(10);
  auto connection =
      co_await open_master_connection(guest, load_node_key(master_home.path()).id, limit);
  if (!connection.ok()) co_return connection.error().message;
  // The master's close arrives right after the handshake; a stream opened
  // before it fails once it has.
  auto opened = co_await (*connection)->open_stream();
  (void)opened;
  std::string message = "no close";
  for (int i = 0; i < 200; ++i) {
    if (auto reason = (*connection)->close_reason()) {
      message = reason->describe();
      break;
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  if (auto cell = master->endpoint.try_lock(); cell && **cell) (**cell)->close();
  co_return message;
}

SORVANI_TEXT_CASES(PeerEndpointRefusals, "tests/lunvik/peer/cases/refusals",
                   [](const sorvani::testing::TextCase& c) {
                     std::string scenario = c.text("scenario");
                     scenario = scenario.substr(0, scenario.find('\n'));
                     ::setenv("SORVANI_P2P_ADDR",
                              scenario == "not an address" ? "nowhere:7790" : "127.0.0.1:0", 1);
                     if (scenario == "relay-only") ::setenv("SORVANI_P2P_RELAY_ONLY", "1", 1);
                     async::Runtime runtime(async::RuntimeOptions{2, 2});
                     auto message = runtime.block_on(
                         [&]() { return endpoint_texts_message(runtime, scenario); });
                     ::unsetenv("SORVANI_P2P_RELAY_ONLY");
                     ::unsetenv("SORVANI_P2P_ADDR");
                     std::string shown = message.ok() ? *message : message.error().one_line();
                     return sorvani::testing::Outputs{{"message", shown + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::peer
