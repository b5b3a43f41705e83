// One stream between two endpoints on loopback: the rate of a long
// transfer, and the memory held while the reader of a gigabyte stops
// reading (flow control must keep it flat). Reports MB/s and the process's
// peak resident memory; both endpoints live in this process.

#include <benchmark/benchmark.h>

#include <openssl/rand.h>

#include <atomic>
#include <fstream>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/async/runtime.h"
#include "base/async/task.h"
#include "base/p2p/transport.h"

namespace {

namespace net = boost::asio;
using sorvani::p2p::PeerStream;
constexpr auto kBenchTuple = net::as_tuple(net::use_awaitable);

double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

sorvani::p2p::TransportHandle bind_local(sorvani::async::Runtime& runtime) {
  sorvani::p2p::TransportOptions options;
  RAND_bytes(options.secret.data(), static_cast<int>(options.secret.size()));
  options.listen_address = "127.0.0.1:0";
  return *sorvani::p2p::bind_transport(runtime.executor(), options);
}

// Writes `total` bytes on the stream from one reused piece; counts them.
net::awaitable<void> write_bytes(std::shared_ptr<PeerStream> stream, std::uint64_t total,
                                 std::shared_ptr<std::atomic<std::uint64_t>> written) {
  std::string piece(64 * 1024, 's');
  while (*written < total) {
    auto [ec, n] = co_await stream->async_write_some(net::buffer(piece), kBenchTuple);
    if (ec) co_return;
    *written += n;
  }
  stream->finish();
}

// Reads up to `limit` bytes (or to the end), then stops reading.
net::awaitable<std::uint64_t> read_bytes(PeerStream& stream, std::uint64_t limit) {
  std::vector<char> buffer(256 * 1024);
  std::uint64_t got = 0;
  while (got < limit) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(buffer), kBenchTuple);
    got += n;
    if (ec) break;
  }
  co_return got;
}

// Sets up a connection and a stream whose accepting side writes `total`
// bytes, then runs `reader` on the connecting side.
template <class Reader>
void run_transfer(sorvani::async::Runtime& runtime, std::uint64_t total, Reader reader) {
  auto master = bind_local(runtime);
  auto guest = bind_local(runtime);
  auto written = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto done = runtime.block_on([&]() -> net::awaitable<void> {
    auto connection = co_await guest->connect(master->local_address(), master->id(),
                                              std::chrono::seconds(10));
    auto stream = co_await (*connection)->open_stream();
    co_await net::async_write(*stream, net::buffer(std::string_view("go")), kBenchTuple);
    auto incoming = co_await master->accept();
    auto accepted = co_await (*incoming)->accept_stream();
    auto serving = std::make_shared<PeerStream>(std::move(*accepted));
    sorvani::async::spawn_task(runtime.executor(), write_bytes(serving, total, written), "writer");
    co_await reader(*stream, *written);
  });
  if (!done.ok()) throw std::runtime_error(done.error().one_line());
  master->close();
  guest->close();
}

void BM_StreamTransfer(benchmark::State& state) {
  const std::uint64_t total = static_cast<std::uint64_t>(state.range(0)) << 20;
  sorvani::async::Runtime runtime(sorvani::async::RuntimeOptions{2, 2});
  reset_peak_rss();
  for (auto _ : state) {
    run_transfer(runtime, total,
                 [&](PeerStream& stream, std::atomic<std::uint64_t>&) -> net::awaitable<void> {
                   std::uint64_t got = co_await read_bytes(stream, total + 1);
                   if (got != total) throw std::runtime_error("short transfer");
                 });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_StreamTransfer)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A gigabyte offered to a reader that takes one megabyte and stops for
// two seconds: what the writer got through and the memory held meanwhile.
void BM_StalledReaderHoldsMemoryFlat(benchmark::State& state) {
  constexpr std::uint64_t kGigabyte = 1ull << 30;
  sorvani::async::Runtime runtime(sorvani::async::RuntimeOptions{2, 2});
  double before = 0;
  std::uint64_t through = 0;
  for (auto _ : state) {
    reset_peak_rss();
    before = peak_rss_mib();
    run_transfer(runtime, kGigabyte,
                 [&](PeerStream& stream,
                     std::atomic<std::uint64_t>& written) -> net::awaitable<void> {
                   co_await read_bytes(stream, 1 << 20);
                   net::steady_timer pause(co_await net::this_coro::executor);
                   pause.expires_after(std::chrono::seconds(2));
                   co_await pause.async_wait(kBenchTuple);
                   through = written.load();
                   stream.reset();
                 });
  }
  state.counters["written_mib"] = static_cast<double>(through) / (1 << 20);
  state.counters["rss_growth_mib"] = peak_rss_mib() - before;
}
BENCHMARK(BM_StalledReaderHoldsMemoryFlat)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
