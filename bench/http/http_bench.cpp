// Router matching over a studio-sized table, and keep-alive request round
// trips over loopback.

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>

#include "base/http/router.h"
#include "base/http/server.h"
#include "support/http_client.h"

namespace {

using namespace sorvani::http;

// Two timings share one table of 65 routes whose handlers all give the same small reply: matching
// alone, called directly on the router, and whole requests sent one after another down a single
// connection to a server running on its own thread. Both ask for the same path, so the work of the
// first is also part of the second.
boost::asio::awaitable<Response> ok(Request&) { co_return text_reply(200, "ok"); }

Router studio_sized_router() {
  Router r;
  for (int i = 0; i < 60; ++i) r.get("/api/app/route" + std::to_string(i), ok);
  r.get("/api/app/set/tracks/:id", ok).post("/api/app/set/tracks/:id/remove", ok);
  r.get("/media/bounce/:rev/:file", ok).get("/media/example/:slug", ok);
  r.get("/api/app/examples/:slug/peaks", ok);
  return r;
}

void BM_RouterDispatch(benchmark::State& state) {
  const Router router = studio_sized_router();
  Request req;
  req.method = Method::Get;
  // Fits /media/bounce/:rev/:file, with r12 as rev and master.wav as file, a route registered
  // after the 60 literal ones.
  req.path = "/media/bounce/r12/master.wav";
  for (auto _ : state) {
    Dispatch d = router.dispatch(req);
    benchmark::DoNotOptimize(d.endpoint);
  }
}
BENCHMARK(BM_RouterDispatch);

void BM_KeepAliveRoundTrip(benchmark::State& state) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  auto server = Server::start(io, std::make_shared<const Router>(studio_sized_router()));
  if (!server.ok()) {
    state.SkipWithError(server.error().one_line().c_str());
    return;
  }
  std::thread runner([&io] { io.run(); });

  {
    sorvani::testing::HttpClient client((*server)->port());
    const std::string request = "GET /media/bounce/r12/master.wav HTTP/1.1\r\nHost: x\r\n\r\n";
    for (auto _ : state) {
      client.send(request);
      if (!client.read_reply()) {
        state.SkipWithError("the connection ended");
        break;
      }
    }
  }
  (*server)->stop();
  // While the guard is held run() does not return for want of work, so without this reset the join
  // below could wait for ever.
  work.reset();
  runner.join();
}
BENCHMARK(BM_KeepAliveRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
