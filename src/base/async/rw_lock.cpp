/*
 * Admits several readers or one writer, with both kinds of waiter in a single queue. An acquire
 * either updates readers_ or writer_ at once or queues a node. release and cancel_wait run grant,
 * which updates those fields on a waiter's behalf, so a granted waiter already holds the lock when
 * its node is finished. Nodes are finished after `mutex` is let go.
 */
#include "base/async/rw_lock.h"

#include "base/async/wait_node_internal.h"

namespace sorvani::async::detail {

bool RwLockCore::try_read() {
  std::lock_guard lock(mutex);
  if (!can_read_now()) return false;
  ++readers_;
  return true;
}

bool RwLockCore::try_write() {
  std::lock_guard lock(mutex);
  if (!can_write_now()) return false;
  writer_ = true;
  return true;
}

bool RwLockCore::read_or_enqueue(NodePtr node) {
  if (can_read_now()) {
    ++readers_;
    return true;
  }
  waiters_.push_back({std::move(node), false});
  return false;
}

bool RwLockCore::write_or_enqueue(NodePtr node) {
  if (can_write_now()) {
    writer_ = true;
    return true;
  }
  waiters_.push_back({std::move(node), true});
  return false;
}

boost::asio::awaitable<void> RwLockCore::read() {
  auto enqueue = [this](NodePtr node) { return read_or_enqueue(std::move(node)); };
  co_await wait(enqueue);
}

boost::asio::awaitable<void> RwLockCore::write() {
  auto enqueue = [this](NodePtr node) { return write_or_enqueue(std::move(node)); };
  co_await wait(enqueue);
}

void RwLockCore::read_blocking() {
  auto enqueue = [this](NodePtr node) { return read_or_enqueue(std::move(node)); };
  wait_blocking(enqueue);
}

void RwLockCore::write_blocking() {
  auto enqueue = [this](NodePtr node) { return write_or_enqueue(std::move(node)); };
  wait_blocking(enqueue);
}

// Under `mutex`: hands the lock to the waiters at the front of the queue
// that may enter now, in arrival order; returns the nodes to finish once the
// mutex is free.
std::vector<NodePtr> RwLockCore::grant() {
  std::vector<NodePtr> granted;
  // With the lock free and read, read, write, read queued, the first two enter, readers_ is 2, and
  // the write stops the loop; the last read stays behind it.
  while (!waiters_.empty() && !writer_) {
    Waiter& front = waiters_.front();
    if (front.write && readers_ > 0) break;
    if (front.node->try_claim()) {
      if (front.write) writer_ = true;
      else ++readers_;
      granted.push_back(std::move(front.node));
    }
    // Also drops a node that could not be claimed, which leaves the counts untouched.
    waiters_.pop_front();
  }
  return granted;
}

void RwLockCore::release(bool write) {
  std::vector<NodePtr> granted;
  {
    std::lock_guard lock(mutex);
    if (write) writer_ = false;
    else --readers_;
    granted = grant();
  }
  for (auto& node : granted) node->finish({});
}

void RwLockCore::cancel_wait(const NodePtr& node) {
  std::vector<NodePtr> granted;
  {
    std::lock_guard lock(mutex);
    // A node already claimed has its outcome settled elsewhere, so it is left alone.
    if (!node->try_claim()) return;
    erase_node(waiters_, node);
    // Removing a waiting writer can unblock those behind it: with one reader inside and write,
    // read queued, cancelling the write lets the read in at once.
    granted = grant();
  }
  node->finish(boost::asio::error::operation_aborted);
  for (auto& n : granted) n->finish({});
}

}  // namespace sorvani::async::detail
