/*
 * Coroutine waits for tests, built on a steady timer on the awaiting coroutine's own executor, so
 * a wait suspends the coroutine and lets other handlers go on running.
 */
#include "support/async/async_waits.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sorvani::async::testing {

asio::awaitable<void> sleep_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> yield_now() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<bool> eventually(std::function<bool()> condition, Duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds gives true even with a
  // limit of zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await sleep_for(1ms);
  }
  co_return true;
}

asio::awaitable<bool> finishes_within(asio::awaitable<void> op, Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  // The operator cancels whichever side loses; index 0 means the left operand, `op`, ended first.
  auto result = co_await (std::move(op) || sleep_for(limit));
  co_return result.index() == 0;
}

}  // namespace sorvani::async::testing
