#pragma once
// A bounded multi-producer, multi-subscriber channel.
//
// The channel keeps the last `capacity` messages in a ring. Every receiver
// reads, in sending order, each message sent after it subscribed. A receiver
// that falls more than `capacity` messages behind is told how many it missed
// (a `lagged` result) and then goes on from the oldest message still held.
// Sending never waits: it returns the number of receivers, and a message sent
// while nobody is subscribed is dropped. Once every sender is gone, receivers
// read what is left and then get `closed`.
//
// Senders may be used from any thread, including threads outside the runtime.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/receiver_hold.h"
#include "base/async/wait_core.h"

namespace sorvani::async {

enum class RecvStatus { value, lagged, closed, empty };

template <class T>
struct Received {
  RecvStatus status = RecvStatus::empty;
  std::optional<T> value;  // set for `value`
  uint64_t missed = 0;     // set for `lagged`: messages overwritten unread
};

namespace detail {

// A broadcast's sequence numbers, ends and waiters, whatever it carries;
// compiled once in broadcast.cpp. The counters are guarded by `mutex`.
class BroadcastCore : public WaitState {
 public:
  explicit BroadcastCore(size_t ring_size) : capacity(ring_size) {}

  const size_t capacity;
  uint64_t sent = 0;  // sequence number of the next message
  size_t senders = 1;
  size_t receivers = 0;

  uint64_t oldest() const { return sent > capacity ? sent - capacity : 0; }

  // Returns once message `next` is sent or every sender is gone.
  boost::asio::awaitable<void> wait_message(uint64_t next);
  // Wakes every waiting receiver; outside `mutex`.
  void wake_all();
  // Counts a sender out and wakes the receivers when it was the last.
  void drop_sender();
  void cancel_wait(const NodePtr& node) override;

 private:
  std::vector<NodePtr> waiters_;
};

template <class T>
struct BroadcastState : BroadcastCore {
  explicit BroadcastState(size_t capacity) : BroadcastCore(capacity), ring(capacity) {}

  std::vector<std::optional<T>> ring;

  // Under `mutex`.
  Received<T> take(uint64_t& next) {
    if (next < oldest()) {
      Received<T> r{RecvStatus::lagged, std::nullopt, oldest() - next};
      next = oldest();
      return r;
    }
    if (next < sent) return {RecvStatus::value, ring[next++ % ring.size()], 0};
    if (senders == 0) return {RecvStatus::closed, std::nullopt, 0};
    return {};
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&&) noexcept = default;

  // The next message, a lag report or `closed`; never `empty`. Cancelling
  // the wait consumes nothing.
  boost::asio::awaitable<Received<T>> recv() {
    for (;;) {
      Received<T> r = try_recv();
      if (r.status != RecvStatus::empty) co_return r;
      co_await state()->wait_message(hold_.cursor());
    }
  }

  // Like recv() but returns `empty` instead of waiting.
  Received<T> try_recv() {
    std::lock_guard lock(state()->mutex);
    return state()->take(hold_.cursor());
  }

 private:
  template <class>
  friend class BroadcastSender;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, uint64_t next)
      : hold_(std::move(state), next) {}

  const std::shared_ptr<detail::BroadcastState<T>>& state() const { return hold_.state(); }

  detail::ReceiverHold<detail::BroadcastState<T>> hold_;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (state_) state_->drop_sender();
  }

  // Returns the number of receivers that will see the message; 0 means it
  // was dropped.
  size_t send(T message) {
    size_t receivers;
    {
      std::lock_guard lock(state_->mutex);
      receivers = state_->receivers;
      if (receivers == 0) return 0;
      state_->ring[state_->sent % state_->ring.size()] = std::move(message);
      ++state_->sent;
    }
    state_->wake_all();
    return receivers;
  }

  // A receiver that reads the messages sent from now on.
  BroadcastReceiver<T> subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->sent);
  }

  size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  template <class U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> make_broadcast(size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// A channel holding up to `capacity` (at least 1) messages, with its first
// sender and first receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(size_t capacity) {
  BroadcastSender<T> sender(
      std::make_shared<detail::BroadcastState<T>>(std::max<size_t>(capacity, 1)));
  BroadcastReceiver<T> receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace sorvani::async
