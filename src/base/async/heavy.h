#pragma once
// The runtime's lane for heavy work from outside: checks, runs, matches,
// renders, analyses. It has threads of its own, one per processor, a step
// less urgent than the rest of the studio, and a line of bounded length. Work takes a place first and keeps it to its end; when every
// place is taken the next is refused at once (an error of kind busy that
// names the bound), so a burst of heavy requests waits in line instead of
// piling onto the blocking pool, and the cheap routes and everything a
// live set or MIDI needs go on answering. Whenever the lane runs out of
// work, the memory that work freed is given back to the system.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.h"

namespace sorvani::async {

// Room for as many heavy requests as the server takes connections, so a
// burst waits rather than being refused; past it nothing piles up further.
inline constexpr std::size_t kDefaultHeavyWaiting = 1024;

struct HeavyLaneOptions {
  std::size_t threads = 0;  // 0: one per processor the process may run on
  std::size_t waiting = 0;  // places beyond the threads; 0: kDefaultHeavyWaiting
  // Runs on the lane's thread before each job (tests hold a job there).
  std::function<void()> before_job = {};
};

// The refusal past the last place.
std::string heavy_lane_full(std::size_t places);

namespace detail {
struct HeavyShared;
}  // namespace detail

// A place in the line, held for as long as one request's heavy work lasts
// (a decode and the check after it take one place, not two). Given back
// when it goes.
class HeavyPlace {
 public:
  explicit HeavyPlace(std::shared_ptr<detail::HeavyShared> lane) : lane_(std::move(lane)) {}
  HeavyPlace(HeavyPlace&& other) noexcept : lane_(std::move(other.lane_)) {}
  HeavyPlace& operator=(HeavyPlace&& other) noexcept;
  HeavyPlace(const HeavyPlace&) = delete;
  HeavyPlace& operator=(const HeavyPlace&) = delete;
  ~HeavyPlace();

  const std::shared_ptr<detail::HeavyShared>& lane() const { return lane_; }

 private:
  std::shared_ptr<detail::HeavyShared> lane_;  // null once moved from
};

// The lane a Runtime owns: its threads run nothing else.
class HeavyLane {
 public:
  HeavyLane(HeavyLaneOptions options, const std::atomic<bool>* stopping);
  // Stops as stop() does.
  ~HeavyLane();
  HeavyLane(const HeavyLane&) = delete;
  HeavyLane& operator=(const HeavyLane&) = delete;

  // A place, or none when every one is taken.
  std::optional<HeavyPlace> try_take();
  std::size_t threads() const;
  // The threads' places and the waiting ones.
  std::size_t places() const;
  // How many places are held now.
  std::size_t taken() const;

  // Drops the jobs still waiting and waits for the running ones.
  void stop();

  const std::shared_ptr<detail::HeavyShared>& shared() const { return shared_; }

 private:
  struct Threads;
  std::unique_ptr<Threads> threads_;
  std::shared_ptr<detail::HeavyShared> shared_;
};

namespace detail {

// Queues `job` on the place's lane and returns the wait for its end.
boost::asio::awaitable<void> run_heavy(std::shared_ptr<HeavyShared> lane,
                                       UniqueFunction<void()> job);

// The lane of the runtime that runs the calling coroutine; null outside a
// Runtime.
boost::asio::awaitable<HeavyLane*> current_heavy_lane();

void link_heavy_lane(boost::asio::execution_context& context, HeavyLane* lane);

template <class R>
boost::asio::awaitable<R> await_heavy(std::shared_ptr<HeavyShared> lane,
                                      std::shared_ptr<std::optional<R>> result,
                                      UniqueFunction<void()> job) {
  co_await run_heavy(std::move(lane), std::move(job));
  co_return std::move(**result);
}

}  // namespace detail

// A place in the lane of the runtime that runs the calling coroutine: the
// busy error when every place is taken, an internal one outside a Runtime.
boost::asio::awaitable<Result<HeavyPlace>> take_heavy_place();

// Runs `fn` on the lane under a place already held; otherwise as
// spawn_blocking.
template <class F>
boost::asio::awaitable<BlockingResult<F>> spawn_heavy(const HeavyPlace& place, F fn) {
  auto result = std::make_shared<std::optional<BlockingResult<F>>>();
  auto job = detail::blocking_job(result, std::move(fn));
  return detail::await_heavy(place.lane(), std::move(result), std::move(job));
}

namespace detail {

template <class R>
boost::asio::awaitable<R> await_heavy_alone(std::shared_ptr<std::optional<R>> result,
                                            UniqueFunction<void()> job) {
  Result<HeavyPlace> place = co_await take_heavy_place();
  if (!place) co_return std::move(place).error();
  co_await run_heavy(place->lane(), std::move(job));
  co_return std::move(**result);
}

}  // namespace detail

// Runs `fn` on the lane under a place of its own, taken now and given back
// at its end: the busy error, without running `fn`, when none is free.
template <class F>
boost::asio::awaitable<BlockingResult<F>> spawn_heavy(F fn) {
  auto result = std::make_shared<std::optional<BlockingResult<F>>>();
  auto job = detail::blocking_job(result, std::move(fn));
  return detail::await_heavy_alone(std::move(result), std::move(job));
}

}  // namespace sorvani::async
