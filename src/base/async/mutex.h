#pragma once
// An async mutex that owns the value it guards.
//
// lock() suspends the calling coroutine (never the thread) until the mutex is
// free; waiters are served first come, first served, and the mutex is handed
// straight to the next waiter on unlock, so nobody can overtake a waiter.
// A lock() that is cancelled while it waits is withdrawn from the queue.
// Threads outside the runtime (the blocking pool) use lock_blocking().

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/wait_node.h"

namespace sorvani::async {

namespace detail {

template <class T>
struct MutexState {
  std::mutex mutex;
  bool locked = false;
  std::deque<NodePtr> waiters;
  T value;

  template <class... Args>
  explicit MutexState(Args&&... args) : value(std::forward<Args>(args)...) {}

  bool take_or_enqueue(NodePtr node) {
    if (!locked) {
      locked = true;
      return true;
    }
    waiters.push_back(std::move(node));
    return false;
  }

  void unlock() {
    NodePtr next;
    {
      std::lock_guard lock(mutex);
      while (!waiters.empty() && !next) {
        NodePtr front = std::move(waiters.front());
        waiters.pop_front();
        if (front->try_claim()) next = std::move(front);
      }
      if (!next) locked = false;  // else ownership passes to `next`
    }
    if (next) next->finish({});
  }

  void cancel_wait(const NodePtr& node) { cancel_queued(mutex, waiters, node); }
};

}  // namespace detail

template <class T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&& other) noexcept : state_(std::move(other.state_)) {}
  MutexGuard& operator=(MutexGuard&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { release(); }

  T& operator*() const { return state_->value; }
  T* operator->() const { return &state_->value; }

  // Unlocks now rather than at the end of the scope.
  void release() {
    if (auto state = std::move(state_)) state->unlock();
  }

 private:
  template <class>
  friend class Mutex;
  explicit MutexGuard(std::shared_ptr<detail::MutexState<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::MutexState<T>> state_;
};

template <class T>
class Mutex {
 public:
  template <class... Args>
  explicit Mutex(Args&&... args)
      : state_(std::make_shared<detail::MutexState<T>>(std::forward<Args>(args)...)) {}

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  boost::asio::awaitable<MutexGuard<T>> lock() {
    if (auto guard = try_lock()) co_return std::move(*guard);
    co_await detail::async_wait(
        state_, [](auto& s, detail::NodePtr node) { return s.take_or_enqueue(std::move(node)); },
        boost::asio::use_awaitable);
    co_return MutexGuard<T>(state_);
  }

  std::optional<MutexGuard<T>> try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return MutexGuard<T>(state_);
  }

  // For threads outside the runtime only; parks the thread while it waits.
  MutexGuard<T> lock_blocking() {
    detail::blocking_wait(*state_, [](auto& s, detail::NodePtr node) {
      return s.take_or_enqueue(std::move(node));
    });
    return MutexGuard<T>(state_);
  }

 private:
  std::shared_ptr<detail::MutexState<T>> state_;
};

}  // namespace sorvani::async
