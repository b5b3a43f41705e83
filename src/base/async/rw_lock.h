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
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/wait_node.h"

namespace sorvani::async {

namespace detail {

template <class T>
struct RwLockState {
  struct Waiter {
    NodePtr node;
    bool write;
  };

  std::mutex mutex;
  size_t readers = 0;
  bool writer = false;
  std::deque<Waiter> waiters;
  T value;

  template <class... Args>
  explicit RwLockState(Args&&... args) : value(std::forward<Args>(args)...) {}

  bool can_read_now() const { return !writer && waiters.empty(); }
  bool can_write_now() const { return !writer && readers == 0 && waiters.empty(); }

  bool read_or_enqueue(NodePtr node) {
    if (can_read_now()) {
      ++readers;
      return true;
    }
    waiters.push_back({std::move(node), false});
    return false;
  }

  bool write_or_enqueue(NodePtr node) {
    if (can_write_now()) {
      writer = true;
      return true;
    }
    waiters.push_back({std::move(node), true});
    return false;
  }

  // Under `mutex`: hands the lock to the waiters at the front of the queue
  // that may enter now; returns the nodes to finish once the mutex is free.
  std::vector<NodePtr> grant() {
    std::vector<NodePtr> granted;
    while (!waiters.empty() && !writer) {
      Waiter& front = waiters.front();
      if (front.write && readers > 0) break;
      if (front.node->try_claim()) {
        if (front.write) writer = true;
        else ++readers;
        granted.push_back(std::move(front.node));
      }
      waiters.pop_front();
    }
    return granted;
  }

  void release(bool write) {
    std::vector<NodePtr> granted;
    {
      std::lock_guard lock(mutex);
      if (write) writer = false;
      else --readers;
      granted = grant();
    }
    for (auto& node : granted) node->finish({});
  }

  void cancel_wait(const NodePtr& node) {
    std::vector<NodePtr> granted;
    {
      std::lock_guard lock(mutex);
      if (!node->try_claim()) return;
      detail::erase_node(waiters, node);
      granted = grant();
    }
    node->finish(asio::error::operation_aborted);
    for (auto& n : granted) n->finish({});
  }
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
    co_await detail::async_wait(state_, read_or_enqueue, boost::asio::use_awaitable);
    co_return ReadGuard<T>(state_);
  }

  boost::asio::awaitable<WriteGuard<T>> write() {
    if (auto guard = try_write()) co_return std::move(*guard);
    co_await detail::async_wait(state_, write_or_enqueue, boost::asio::use_awaitable);
    co_return WriteGuard<T>(state_);
  }

  std::optional<ReadGuard<T>> try_read() {
    std::lock_guard lock(state_->mutex);
    if (!state_->can_read_now()) return std::nullopt;
    ++state_->readers;
    return ReadGuard<T>(state_);
  }

  std::optional<WriteGuard<T>> try_write() {
    std::lock_guard lock(state_->mutex);
    if (!state_->can_write_now()) return std::nullopt;
    state_->writer = true;
    return WriteGuard<T>(state_);
  }

  // For threads outside the runtime only; they park while they wait.
  ReadGuard<T> read_blocking() {
    detail::blocking_wait(*state_, read_or_enqueue);
    return ReadGuard<T>(state_);
  }
  WriteGuard<T> write_blocking() {
    detail::blocking_wait(*state_, write_or_enqueue);
    return WriteGuard<T>(state_);
  }

 private:
  static bool read_or_enqueue(detail::RwLockState<T>& s, detail::NodePtr node) {
    return s.read_or_enqueue(std::move(node));
  }
  static bool write_or_enqueue(detail::RwLockState<T>& s, detail::NodePtr node) {
    return s.write_or_enqueue(std::move(node));
  }

  std::shared_ptr<detail::RwLockState<T>> state_;
};

}  // namespace sorvani::async
