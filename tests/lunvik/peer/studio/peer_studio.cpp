// The peer side of a studio as a process of its own, for the tests and the
// benchmark that need two studios: it binds the endpoint under a home,
// publishes it in the shared address folder and serves peer routes.
//
//   peer_studio <home> host       hosts a set: guests are let in
//   peer_studio <home> none       hosts nothing: guests are turned away
//   peer_studio <home> stall <master id> <seconds>
//                                 asks the master for a large body, reads
//                                 its head and a little, then stops reading
//
// A hosting studio prints its endpoint id as its first line once bound,
// then serves until SIGTERM. Its routes: GET /peer/clock ({"ms": ...}),
// GET /peer/wait/<ms> (answers that much later) and GET /peer/large
// (LARGE_BYTES of a sparse file, 1 GiB by default).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"
#include "base/discovery/discovery.h"
#include "base/http/byte_stream.h"
#include "base/http/router.h"
#include "lunvik/peer/endpoint.h"
#include "lunvik/peer/ids.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/peer_state.h"

namespace {

namespace net = boost::asio;
using namespace sorvani;

std::uint64_t large_bytes() {
  const char* chosen = std::getenv("LARGE_BYTES");
  return chosen ? std::stoull(chosen) : (1ull << 30);
}

std::shared_ptr<const http::Router> studio_peer_router(std::string large_file) {
  http::Router router;
  router.get("/peer/clock", [](http::Request&) -> net::awaitable<http::Response> {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    co_return http::json_reply("{\"ms\":" + std::to_string(ms) + "}");
  });
  // Answers after `ms` milliseconds: slow masters, and several requests
  // in flight on one connection.
  router.get("/peer/wait/:ms", [](http::Request& r) -> net::awaitable<http::Response> {
    net::steady_timer timer(co_await net::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(std::stol(std::string(r.param("ms")))));
    co_await timer.async_wait(net::use_awaitable);
    co_return http::json_reply("{\"waited\":" + std::string(r.param("ms")) + "}");
  });
  router.get("/peer/large", [large_file](http::Request&) -> net::awaitable<http::Response> {
    const int fd = ::open(large_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) co_return http::json_error(500, "the large file is gone");
    http::Response reply;
    reply.file = http::file_body(fd, 0, large_bytes());
    co_return reply;
  });
  return std::make_shared<const http::Router>(std::move(router));
}

std::shared_ptr<peer::PeerState> studio_state(const std::string& home, net::any_io_executor executor,
                                              bool hosting) {
  auto state = std::make_shared<peer::PeerState>();
  state->home = home;
  state->executor = std::move(executor);
  state->hooks.hosts_live_set = [hosting]() -> net::awaitable<bool> { co_return hosting; };
  const std::string large_file = home + "/large.bin";
  if (hosting) {
    const int fd = ::open(large_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)::ftruncate(fd, static_cast<off_t>(large_bytes()));
      ::close(fd);
    }
  }
  auto router = studio_peer_router(large_file);
  state->hooks.peer_router = [router] { return router; };
  Result<std::filesystem::path> folder = discovery::shared_address_folder();
  if (!folder.ok()) {
    std::cerr << folder.error().message << "\n";
    std::exit(2);
  }
  peer::use_discovery(state->hooks, discovery::studio_discovery(*folder));
  return state;
}

// Asks for the large body on a stream of its own and stops reading after
// its first piece; the stream stays open until the process ends.
int stall(async::Runtime& runtime, std::shared_ptr<peer::PeerState> state,
          const std::string& master, int seconds) {
  auto target = peer::parse_endpoint_id(master);
  if (!target.ok() || !std::holds_alternative<p2p::PeerId>(*target)) return 2;
  const p2p::PeerId id = std::get<p2p::PeerId>(*target);
  auto links = peer::endpoint_links(state);
  auto opened = runtime.block_on([links, id]() -> net::awaitable<Result<std::shared_ptr<http::ByteStream>>> {
    auto link = co_await links->open(id, std::chrono::seconds(20));
    if (!link.ok()) co_return std::move(link).error();
    auto stream = co_await (*link)->open_stream();
    if (!stream.ok()) co_return std::move(stream).error();
    const std::string request = "GET /peer/large HTTP/1.1\r\nhost: master\r\n\r\n";
    std::vector<net::const_buffer> out{net::buffer(request)};
    auto [wrote, sent] = co_await (*stream)->write_some(out);
    if (wrote || sent != request.size()) co_return fail("the request did not go out");
    char piece[4096];
    auto [read, got] = co_await (*stream)->read_some(net::buffer(piece));
    if (read || !std::string_view(piece, got).starts_with("HTTP/1.1 200")) {
      co_return fail("the master did not start its answer");
    }
    co_return *stream;
  });
  if (!opened.ok()) {
    std::cerr << opened.error().message << "\n";
    return 1;
  }
  std::cout << "stalled" << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: peer_studio <home> host|none|stall <master> <seconds>\n";
    return 2;
  }
  const std::string home = argv[1];
  const std::string mode = argv[2];
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);  // every thread inherits it

  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
  auto state = studio_state(home, runtime.executor(), mode == "host");
  if (mode == "stall") {
    if (argc < 5) return 2;
    return stall(runtime, state, argv[3], std::stoi(argv[4]));
  }
  auto bound = runtime.block_on([state] { return peer::bind_peer_endpoint(state); });
  if (!bound.ok()) {
    std::cerr << bound.error().message << "\n";
    return 1;
  }
  std::cout << peer::id_text((*bound)->id()) << std::endl;
  int signal = 0;
  sigwait(&ending, &signal);
  return 0;
}
