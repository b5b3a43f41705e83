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
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/wait_core.h"

namespace sorvani::async {

namespace detail {

// What a mutex does, whatever it guards; compiled once in mutex.cpp.
class MutexCore : public WaitState {
 public:
  bool try_lock();
  // Returns once the caller holds the lock.
  boost::asio::awaitable<void> lock();
  void lock_blocking();
  // Hands the lock to the first waiter still waiting, or frees it.
  void unlock();
  void cancel_wait(const NodePtr& node) override;

 private:
  bool take_or_enqueue(NodePtr node);

  bool locked_ = false;
  std::deque<NodePtr> waiters_;
};

template <class T>
struct MutexState : MutexCore {
  template <class... Args>
  explicit MutexState(Args&&... args) : value(std::forward<Args>(args)...) {}

  T value;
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
    co_await state_->lock();
    co_return MutexGuard<T>(state_);
  }

  std::optional<MutexGuard<T>> try_lock() {
    if (!state_->try_lock()) return std::nullopt;
    return MutexGuard<T>(state_);
  }

  // For threads outside the runtime only; parks the thread while it waits.
  MutexGuard<T> lock_blocking() {
    state_->lock_blocking();
    return MutexGuard<T>(state_);
  }

 private:
  std::shared_ptr<detail::MutexState<T>> state_;
};

}  // namespace sorvani::async
