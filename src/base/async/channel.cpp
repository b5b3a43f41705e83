/*
 * Keeps count of a queue's messages and parks whichever side cannot go on: senders while it is
 * full, the receiver while it is empty. Wake-ups carry no message or slot, so a woken side takes
 * the lock and tries again. Methods called under the mutex hand back the nodes to wake, and the
 * caller wakes them after unlocking.
 */
#include "base/async/channel.h"

#include "base/async/wait_node_internal.h"

namespace sorvani::async::detail {

NodePtr ChannelCore::pushed() {
  ++queued_;
  return std::move(receiver_waiting_);
}

NodePtr ChannelCore::popped() {
  --queued_;
  while (has_room() && !senders_waiting_.empty()) {
    NodePtr node = std::move(senders_waiting_.front());
    senders_waiting_.pop_front();
    // A node already claimed elsewhere is passed over, so the freed slot goes to a sender still
    // waiting. The slot is not reserved: if another sender fills it first, the woken one queues
    // again at the back.
    if (node->try_claim()) return node;
  }
  return nullptr;
}

std::vector<NodePtr> ChannelCore::receiver_closed() {
  // Woken senders retry, see this flag and report failure.
  receiver_alive = false;
  queued_ = 0;
  std::vector<NodePtr> senders(senders_waiting_.begin(), senders_waiting_.end());
  senders_waiting_.clear();
  return senders;
}

bool ChannelCore::room_or_enqueue(NodePtr node) {
  if (has_room() || !receiver_alive) return true;
  senders_waiting_.push_back(std::move(node));
  return false;
}

bool ChannelCore::message_or_wait(NodePtr node) {
  if (!empty() || senders == 0) return true;
  receiver_waiting_ = std::move(node);
  return false;
}

boost::asio::awaitable<void> ChannelCore::wait_room() {
  auto enqueue = [this](NodePtr node) { return room_or_enqueue(std::move(node)); };
  co_await wait(enqueue);
}

void ChannelCore::wait_room_blocking() {
  auto enqueue = [this](NodePtr node) { return room_or_enqueue(std::move(node)); };
  wait_blocking(enqueue);
}

boost::asio::awaitable<void> ChannelCore::wait_message() {
  auto enqueue = [this](NodePtr node) { return message_or_wait(std::move(node)); };
  co_await wait(enqueue);
}

void ChannelCore::wait_message_blocking() {
  auto enqueue = [this](NodePtr node) { return message_or_wait(std::move(node)); };
  wait_blocking(enqueue);
}

void ChannelCore::add_sender() {
  std::lock_guard lock(mutex);
  ++senders;
}

void ChannelCore::drop_sender() {
  NodePtr receiver;
  {
    std::lock_guard lock(mutex);
    if (--senders == 0) receiver = std::move(receiver_waiting_);
  }
  wake(std::move(receiver));
}

void ChannelCore::cancel_wait(const NodePtr& node) {
  {
    std::lock_guard lock(mutex);
    // If popped() claimed the node first, its caller finishes it and the cancel does nothing.
    if (!node->try_claim()) return;
    if (receiver_waiting_ == node) receiver_waiting_.reset();
    else erase_node(senders_waiting_, node);
  }
  node->finish(boost::asio::error::operation_aborted);
}

}  // namespace sorvani::async::detail
