#pragma once
// A multi-producer, single-consumer queue.
//
// Bounded channels make a sender wait while the queue is full; an unbounded
// channel never does. The receiver gets the messages in sending order and,
// once every sender is gone and the queue is empty, nothing (the end of the
// stream). A send after the receiver is gone fails and the message is
// dropped. Threads outside the runtime use the *_blocking calls.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/wait_core.h"

namespace sorvani::async {

inline constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity);

namespace detail {

// A channel's room, ends and waiters, whatever it carries; compiled once in
// channel.cpp. The queue of messages is the typed state's; the core keeps
// its length, and every member is guarded by `mutex`.
class ChannelCore : public WaitState {
 public:
  explicit ChannelCore(size_t capacity) : capacity_(capacity) {}

  size_t senders = 1;
  bool receiver_alive = true;

  bool has_room() const { return queued_ < capacity_; }
  bool empty() const { return queued_ == 0; }

  // Under `mutex`, after a message was queued: the waiting receiver to wake
  // (with wake()), if any.
  NodePtr pushed();
  // Under `mutex`, after a message was taken: the next waiting sender that
  // may try again, already claimed (finish it with finish_claimed()).
  NodePtr popped();
  // Under `mutex`, once the receiver is gone and the queue cleared: the
  // waiting senders, to be woken with wake_all().
  std::vector<NodePtr> receiver_closed();

  // Returns once there is room or the receiver is gone.
  boost::asio::awaitable<void> wait_room();
  void wait_room_blocking();
  // Returns once a message is queued or every sender is gone.
  boost::asio::awaitable<void> wait_message();
  void wait_message_blocking();

  void add_sender();
  // Counts a sender out; the last one wakes the waiting receiver.
  void drop_sender();
  void cancel_wait(const NodePtr& node) override;

 private:
  bool room_or_enqueue(NodePtr node);
  bool message_or_wait(NodePtr node);

  const size_t capacity_;
  size_t queued_ = 0;
  NodePtr receiver_waiting_;
  std::deque<NodePtr> senders_waiting_;  // for room in a full queue
};

template <class T>
struct ChannelState : ChannelCore {
  using ChannelCore::ChannelCore;

  std::deque<T> queue;
};

}  // namespace detail

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // The next message, or nothing once every sender is gone and the queue is
  // empty. Cancelling the wait consumes nothing.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto taken = take()) co_return std::move(*taken);
      co_await state_->wait_message();
    }
  }

  // For threads outside the runtime only.
  std::optional<T> recv_blocking() {
    for (;;) {
      if (auto taken = take()) return std::move(*taken);
      state_->wait_message_blocking();
    }
  }

  // A message if one is queued now.
  std::optional<T> try_recv() {
    auto taken = take();
    if (taken) return std::move(*taken);
    return std::nullopt;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(size_t);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  // Outer empty: wait. Inner empty: the stream has ended.
  std::optional<std::optional<T>> take() {
    detail::NodePtr sender;
    std::optional<std::optional<T>> out;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->queue.empty()) {
        out.emplace(std::move(state_->queue.front()));
        state_->queue.pop_front();
        sender = state_->popped();
      } else if (state_->senders == 0) {
        out.emplace(std::nullopt);
      }
    }
    detail::finish_claimed(sender);
    return out;
  }

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::vector<detail::NodePtr> senders;
    {
      std::lock_guard lock(state->mutex);
      state->queue.clear();
      senders = state->receiver_closed();
    }
    detail::wake_all(senders);
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) { state_->add_sender(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() {
    if (auto state = std::move(state_)) state->drop_sender();
  }

  // Queues `message`, waiting for room in a full bounded channel. False when
  // the receiver is gone (the message is dropped).
  boost::asio::awaitable<bool> send(T message) {
    for (;;) {
      if (auto sent = try_push(message)) co_return *sent;
      co_await state_->wait_room();
    }
  }

  // For threads outside the runtime only.
  bool send_blocking(T message) {
    for (;;) {
      if (auto sent = try_push(message)) return *sent;
      state_->wait_room_blocking();
    }
  }

  // Queues `message` if there is room now; false when full or when the
  // receiver is gone.
  bool try_send(T message) { return try_push(message).value_or(false); }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(size_t);
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  // Empty: full, wait. Otherwise whether the message was queued. Moves from
  // `message` only when it was queued.
  std::optional<bool> try_push(T& message) {
    detail::NodePtr receiver;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      if (!state_->has_room()) return std::nullopt;
      state_->queue.push_back(std::move(message));
      receiver = state_->pushed();
    }
    detail::wake(std::move(receiver));
    return true;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding up to `capacity` queued messages (at least 1; kUnbounded
// for no limit), with its first sender and its receiver.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(std::max<size_t>(capacity, 1));
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace sorvani::async
