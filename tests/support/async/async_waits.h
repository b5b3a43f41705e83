#pragma once
// Helpers for driving coroutines in tests without timing assertions: every
// wait is for a condition, bounded by a generous limit so a fault fails the
// test instead of hanging it. The races themselves are compiled once, in
// async_waits.cpp; `within` only stores an outcome around them.

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace sorvani::async::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

inline constexpr auto kPatience = 10s;

asio::awaitable<void> sleep_for(Duration d);

// Lets other handlers run before going on.
asio::awaitable<void> yield_now();

// Polls `condition` until it holds; false if it still does not after `limit`.
asio::awaitable<bool> eventually(std::function<bool()> condition, Duration limit = kPatience);

// For awaitable<void>: true when `op` finished before `limit` (op is
// cancelled otherwise).
asio::awaitable<bool> finishes_within(asio::awaitable<void> op, Duration limit = kPatience);

// Awaits `op` and keeps what it gave in `out`.
template <class T>
asio::awaitable<void> store_outcome(asio::awaitable<T> op, std::optional<T>& out) {
  T value = co_await std::move(op);
  out.emplace(std::move(value));
}

// The outcome of `op`, or nothing when `limit` passed first (op is then
// cancelled).
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, Duration limit = kPatience) {
  std::optional<T> out;
  asio::awaitable<void> store = store_outcome(std::move(op), out);
  co_await finishes_within(std::move(store), limit);
  co_return out;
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
