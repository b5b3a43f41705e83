#include "base/async/heavy.h"

#include <algorithm>
#include <thread>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "base/async/memory.h"

namespace sorvani::async {

namespace asio = boost::asio;

namespace detail {

// What the lane's places and jobs share with it. Holds no thread, so a
// place or job that outlives the lane frees it from anywhere.
struct HeavyShared {
  HeavyShared(std::size_t place_count, BlockingExecutor on, std::function<void()> hook)
      : places(place_count), executor(on), before_job(std::move(hook)) {}

  const std::size_t places;
  const BlockingExecutor executor;  // the lane's threads, while its runtime lives
  const std::function<void()> before_job;
  std::atomic<std::size_t> taken{0};
  std::atomic<std::size_t> jobs{0};  // queued or running

  bool take() {
    std::size_t now = taken.load();
    while (now < places) {
      if (taken.compare_exchange_weak(now, now + 1)) return true;
    }
    return false;
  }
};

}  // namespace detail

std::string heavy_lane_full(std::size_t places) {
  return "the studio is busy: it takes at most " + std::to_string(places) +
         " checks, runs, matches, renders and analyses at once; try again once one has finished";
}

HeavyPlace& HeavyPlace::operator=(HeavyPlace&& other) noexcept {
  if (this != &other) {
    if (lane_) lane_->taken.fetch_sub(1);
    lane_ = std::move(other.lane_);
  }
  return *this;
}

HeavyPlace::~HeavyPlace() {
  if (lane_) lane_->taken.fetch_sub(1);
}

struct HeavyLane::Threads {
  explicit Threads(std::size_t count) : pool(count), count(count) {}
  asio::thread_pool pool;
  const std::size_t count;
};

namespace {

// The processors this process may run on (a studio started under taskset
// counts its own), or every one the system has when that cannot be read.
std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

std::size_t lane_threads(std::size_t asked) {
  if (asked > 0) return asked;
  return std::max<std::size_t>(1, usable_processors());
}

// How much less urgent than the rest of the studio a lane thread is: the
// lane may keep every processor busy, and a cheap route, the live set or
// MIDI still gets one at once.
constexpr int kLaneNiceness = 5;

// Once per lane thread: its name (so it shows apart from the blocking
// pool's) and its lower priority. A priority the system refuses to change
// leaves the thread as it was.
void settle_lane_thread() {
  thread_local bool settled = false;
  if (settled) return;
  settled = true;
  pthread_setname_np(pthread_self(), "sorvani-heavy");
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(now + kLaneNiceness, 19));
}

}  // namespace

HeavyLane::HeavyLane(HeavyLaneOptions options, const std::atomic<bool>* stopping)
    : threads_(std::make_unique<Threads>(lane_threads(options.threads))) {
  const std::size_t waiting = options.waiting == 0 ? kDefaultHeavyWaiting : options.waiting;
  shared_ = std::make_shared<detail::HeavyShared>(
      threads_->count + waiting, BlockingExecutor(threads_->pool, stopping),
      std::move(options.before_job));
}

HeavyLane::~HeavyLane() { stop(); }

std::optional<HeavyPlace> HeavyLane::try_take() {
  if (!shared_->take()) return std::nullopt;
  return HeavyPlace(shared_);
}

std::size_t HeavyLane::threads() const { return threads_->count; }
std::size_t HeavyLane::places() const { return shared_->places; }
std::size_t HeavyLane::taken() const { return shared_->taken.load(); }

void HeavyLane::stop() {
  threads_->pool.stop();
  threads_->pool.join();
}

namespace detail {

namespace {

class HeavyLaneLink : public asio::detail::execution_context_service_base<HeavyLaneLink> {
 public:
  explicit HeavyLaneLink(asio::execution_context& context)
      : asio::detail::execution_context_service_base<HeavyLaneLink>(context) {}
  void shutdown() override {}

  HeavyLane* lane = nullptr;
};

}  // namespace

asio::awaitable<void> run_heavy(std::shared_ptr<HeavyShared> lane, UniqueFunction<void()> job) {
  lane->jobs.fetch_add(1);
  UniqueFunction<void()> framed = [lane, job = std::move(job)]() mutable {
    settle_lane_thread();
    if (lane->before_job) lane->before_job();
    job();
    // The last job of a burst hands back what the burst freed; while others
    // still run, the pages would only be taken again.
    if (lane->jobs.fetch_sub(1) == 1) give_back_free_memory();
  };
  BlockingExecutor executor = lane->executor;
  return run_blocking(executor, std::move(framed));
}

asio::awaitable<HeavyLane*> current_heavy_lane() {
  auto executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<HeavyLaneLink>(context)) co_return nullptr;
  co_return asio::use_service<HeavyLaneLink>(context).lane;
}

void link_heavy_lane(asio::execution_context& context, HeavyLane* lane) {
  asio::use_service<HeavyLaneLink>(context).lane = lane;
}

}  // namespace detail

asio::awaitable<Result<HeavyPlace>> take_heavy_place() {
  HeavyLane* lane = co_await detail::current_heavy_lane();
  if (!lane) co_return fail(ErrorKind::internal, "heavy job failed: no heavy lane on this executor");
  std::optional<HeavyPlace> place = lane->try_take();
  if (!place) co_return fail(ErrorKind::busy, heavy_lane_full(lane->places()));
  co_return std::move(*place);
}

}  // namespace sorvani::async
