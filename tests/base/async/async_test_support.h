#pragma once
// Helpers for driving coroutines in tests without timing assertions: every
// wait is for a condition, bounded by a generous limit so a fault fails the
// test instead of hanging it.

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sorvani::async::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

inline constexpr auto kPatience = 10s;

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Lets other handlers run before going on.
inline asio::awaitable<void> yield_now() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Polls `condition` until it holds; false if it still does not after `limit`.
inline asio::awaitable<bool> eventually(std::function<bool()> condition,
                                        std::chrono::steady_clock::duration limit = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await sleep_for(1ms);
  }
  co_return true;
}

// The outcome of `op`, or nothing when `limit` passed first (op is then
// cancelled).
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op,
                                         std::chrono::steady_clock::duration limit = kPatience) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(op) || sleep_for(limit));
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}

// For awaitable<void>: true when `op` finished before `limit`.
inline asio::awaitable<bool> finishes_within(asio::awaitable<void> op,
                                             std::chrono::steady_clock::duration limit = kPatience) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(op) || sleep_for(limit));
  co_return result.index() == 0;
}

}  // namespace sorvani::async::testing

// ASSERT_TRUE for coroutines returning awaitable<void>.
#define CO_ASSERT_TRUE(condition)                      \
  do {                                                 \
    if (!(condition)) {                                \
      ADD_FAILURE() << "expected true: " #condition;   \
      co_return;                                       \
    }                                                  \
  } while (0)
