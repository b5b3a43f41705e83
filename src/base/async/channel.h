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
#include <boost/asio/use_awaitable.hpp>

#include "base/async/wait_node.h"

namespace sorvani::async {

inline constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity);

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  size_t capacity;
  std::deque<T> queue;
  size_t senders = 1;
  bool receiver_alive = true;
  NodePtr receiver_waiting;
  std::deque<NodePtr> senders_waiting;  // for room in a full queue

  explicit ChannelState(size_t cap) : capacity(cap) {}

  bool has_room() const { return queue.size() < capacity; }

  bool room_or_enqueue(NodePtr node) {
    if (has_room() || !receiver_alive) return true;
    senders_waiting.push_back(std::move(node));
    return false;
  }

  bool message_or_wait(NodePtr node) {
    if (!queue.empty() || senders == 0) return true;
    receiver_waiting = std::move(node);
    return false;
  }

  // Under `mutex`: the next sender that may try again, if there is room,
  // already claimed.
  NodePtr next_sender() {
    while (has_room() && !senders_waiting.empty()) {
      NodePtr node = std::move(senders_waiting.front());
      senders_waiting.pop_front();
      if (node->try_claim()) return node;
    }
    return nullptr;
  }

  void cancel_wait(const NodePtr& node) {
    {
      std::lock_guard lock(mutex);
      if (!node->try_claim()) return;
      if (receiver_waiting == node) receiver_waiting.reset();
      else erase_node(senders_waiting, node);
    }
    node->finish(asio::error::operation_aborted);
  }
};

// For a node taken from a queue unclaimed.
inline void finish_if_any(NodePtr node) {
  if (node && node->try_claim()) node->finish({});
}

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
      co_await detail::async_wait(
          state_,
          [](auto& s, detail::NodePtr node) { return s.message_or_wait(std::move(node)); },
          boost::asio::use_awaitable);
    }
  }

  // For threads outside the runtime only.
  std::optional<T> recv_blocking() {
    for (;;) {
      if (auto taken = take()) return std::move(*taken);
      detail::blocking_wait(*state_, [](auto& s, detail::NodePtr node) {
        return s.message_or_wait(std::move(node));
      });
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
        sender = state_->next_sender();
      } else if (state_->senders == 0) {
        out.emplace(std::nullopt);
      }
    }
    if (sender) sender->finish({});  // already claimed by next_sender()
    return out;
  }

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::vector<detail::NodePtr> senders;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      state->queue.clear();
      senders.assign(state->senders_waiting.begin(), state->senders_waiting.end());
      state->senders_waiting.clear();
    }
    detail::finish_all(senders);
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() {
    auto state = std::move(state_);
    if (!state) return;
    detail::NodePtr receiver;
    {
      std::lock_guard lock(state->mutex);
      if (--state->senders == 0) receiver = std::move(state->receiver_waiting);
    }
    detail::finish_if_any(std::move(receiver));
  }

  // Queues `message`, waiting for room in a full bounded channel. False when
  // the receiver is gone (the message is dropped).
  boost::asio::awaitable<bool> send(T message) {
    for (;;) {
      if (auto sent = try_push(message)) co_return *sent;
      co_await detail::async_wait(
          state_, [](auto& s, detail::NodePtr node) { return s.room_or_enqueue(std::move(node)); },
          boost::asio::use_awaitable);
    }
  }

  // For threads outside the runtime only.
  bool send_blocking(T message) {
    for (;;) {
      if (auto sent = try_push(message)) return *sent;
      detail::blocking_wait(*state_, [](auto& s, detail::NodePtr node) {
        return s.room_or_enqueue(std::move(node));
      });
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
      receiver = std::move(state_->receiver_waiting);
    }
    detail::finish_if_any(std::move(receiver));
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
