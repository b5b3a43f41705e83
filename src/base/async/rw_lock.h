#pragma once
// An async read-write lock that owns the value it guards.
//
// Many readers may hold it together, a writer holds it alone. Waiters queue in
// arrival order and are served in that order: a reader that arrives while a
// writer waits queues behind the writer, so a steady stream of readers cannot
// starve writers, and the readers that queued behind a writer all enter
// together once it is done. A lock call that is cancelled while it waits is
// withdrawn, and the readers it held back go on at once.

#include <deque>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/wait_core.h"

namespace sorvani::async {

namespace detail {

// What a read-write lock does, whatever it guards; compiled once in
// rw_lock.cpp.
class RwLockCore : public WaitState {
 public:
  bool try_read();
  bool try_write();
  // Each returns once the caller holds the lock.
  boost::asio::awaitable<void> read();
  boost::asio::awaitable<void> write();
  void read_blocking();
  void write_blocking();
  void release(bool write);
  void cancel_wait(const NodePtr& node) override;

 private:
  struct Waiter {
    NodePtr node;
    bool write;
  };

  bool can_read_now() const { return !writer_ && waiters_.empty(); }
  bool can_write_now() const { return !writer_ && readers_ == 0 && waiters_.empty(); }
  bool read_or_enqueue(NodePtr node);
  bool write_or_enqueue(NodePtr node);
  std::vector<NodePtr> grant();

  size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

template <class T>
struct RwLockState : RwLockCore {
  template <class... Args>
  explicit RwLockState(Args&&... args) : value(std::forward<Args>(args)...) {}

  T value;
};

}  // namespace detail

template <class T, bool Write>
class RwLockGuard {
 public:
  using Value = std::conditional_t<Write, T, const T>;

  RwLockGuard(RwLockGuard&& other) noexcept : state_(std::move(other.state_)) {}
  RwLockGuard& operator=(RwLockGuard&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  RwLockGuard(const RwLockGuard&) = delete;
  RwLockGuard& operator=(const RwLockGuard&) = delete;
  ~RwLockGuard() { release(); }

  Value& operator*() const { return state_->value; }
  Value* operator->() const { return &state_->value; }

  void release() {
    if (auto state = std::move(state_)) state->release(Write);
  }

 private:
  template <class>
  friend class RwLock;
  explicit RwLockGuard(std::shared_ptr<detail::RwLockState<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::RwLockState<T>> state_;
};

template <class T>
using ReadGuard = RwLockGuard<T, false>;
template <class T>
using WriteGuard = RwLockGuard<T, true>;

template <class T>
class RwLock {
 public:
  template <class... Args>
  explicit RwLock(Args&&... args)
      : state_(std::make_shared<detail::RwLockState<T>>(std::forward<Args>(args)...)) {}

  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  boost::asio::awaitable<ReadGuard<T>> read() {
    if (auto guard = try_read()) co_return std::move(*guard);
    co_await state_->read();
    co_return ReadGuard<T>(state_);
  }

  boost::asio::awaitable<WriteGuard<T>> write() {
    if (auto guard = try_write()) co_return std::move(*guard);
    co_await state_->write();
    co_return WriteGuard<T>(state_);
  }

  std::optional<ReadGuard<T>> try_read() {
    if (!state_->try_read()) return std::nullopt;
    return ReadGuard<T>(state_);
  }

  std::optional<WriteGuard<T>> try_write() {
    if (!state_->try_write()) return std::nullopt;
    return WriteGuard<T>(state_);
  }

  // For threads outside the runtime only; they park while they wait.
  ReadGuard<T> read_blocking() {
    state_->read_blocking();
    return ReadGuard<T>(state_);
  }
  WriteGuard<T> write_blocking() {
    state_->write_blocking();
    return WriteGuard<T>(state_);
  }

 private:
  std::shared_ptr<detail::RwLockState<T>> state_;
};

}  // namespace sorvani::async
