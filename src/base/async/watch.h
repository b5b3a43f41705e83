#pragma once
// A single value with change notification.
//
// The sender replaces the value; each receiver remembers which version it has
// seen and `changed()` waits until a newer one is sent. Every send counts as a
// change, even one that stores an equal value. A receiver subscribed before a
// send always sees that send as a change, so "subscribe, read the state, wait
// for a change" misses nothing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/receiver_hold.h"
#include "base/async/wait_core.h"

namespace sorvani::async {

namespace detail {

// A watch's versions, ends and waiters, whatever it holds; compiled once in
// watch.cpp. The counters are guarded by `mutex`.
class WatchCore : public WaitState {
 public:
  uint64_t version = 0;
  size_t senders = 1;
  size_t receivers = 0;

  // Returns once a version other than `seen` is stored or the sender is gone.
  boost::asio::awaitable<void> wait_change(uint64_t seen);
  // Wakes every waiting receiver; outside `mutex`.
  void wake_all();
  void cancel_wait(const NodePtr& node) override;

 private:
  std::vector<NodePtr> waiters_;
};

template <class T>
struct WatchState : WatchCore {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  T value;
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  // A copy of the current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(state()->mutex);
    return state()->value;
  }

  // A copy of the current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state()->mutex);
    hold_.cursor() = state()->version;
    return state()->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state()->mutex);
    return state()->version != hold_.cursor();
  }

  // Waits for a value newer than the last one seen and marks it seen.
  // Returns false, without waiting, once the sender is gone and nothing new
  // is left to see.
  boost::asio::awaitable<bool> changed() {
    for (;;) {
      {
        std::lock_guard lock(state()->mutex);
        if (state()->version != hold_.cursor()) {
          hold_.cursor() = state()->version;
          co_return true;
        }
        if (state()->senders == 0) co_return false;
      }
      co_await state()->wait_change(hold_.cursor());
    }
  }

 private:
  template <class>
  friend class WatchSender;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, uint64_t seen)
      : hold_(std::move(state), seen) {}

  const std::shared_ptr<detail::WatchState<T>>& state() const { return hold_.state(); }

  detail::ReceiverHold<detail::WatchState<T>> hold_;
};

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&& other) noexcept : state_(std::move(other.state_)) {}
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Stores `value` and wakes every waiting receiver, but only while at least
  // one receiver exists: with none, the value is not stored and false is
  // returned.
  bool send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return false;
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->wake_all();
    return true;
  }

  // Stores `value` whether or not anyone listens; returns the old value.
  T send_replace(T value) {
    {
      std::lock_guard lock(state_->mutex);
      std::swap(state_->value, value);
      ++state_->version;
    }
    state_->wake_all();
    return value;
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return WatchReceiver<T>(state_, state_->version);
  }

  size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state)
      : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->senders = 0;
    }
    state_->wake_all();
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// A watch holding `initial`, with its sender and a first receiver that has
// seen `initial`.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  WatchSender<T> sender(std::make_shared<detail::WatchState<T>>(std::move(initial)));
  WatchReceiver<T> receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace sorvani::async
