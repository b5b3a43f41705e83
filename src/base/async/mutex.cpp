/*
 * A locked flag and a first-come queue of nodes make up the lock. Acquiring sets the flag or
 * queues a node; unlock passes ownership to a queued node or clears the flag.
 */
#include "base/async/mutex.h"

#include "base/async/wait_node_internal.h"

namespace sorvani::async::detail {

bool MutexCore::try_lock() {
  std::lock_guard lock(mutex);
  if (locked_) return false;
  locked_ = true;
  return true;
}

// Takes no lock itself, so it must run with `mutex` held.
bool MutexCore::take_or_enqueue(NodePtr node) {
  if (!locked_) {
    locked_ = true;
    return true;
  }
  waiters_.push_back(std::move(node));
  return false;
}

boost::asio::awaitable<void> MutexCore::lock() {
  auto enqueue = [this](NodePtr node) { return take_or_enqueue(std::move(node)); };
  co_await wait(enqueue);
}

void MutexCore::lock_blocking() {
  auto enqueue = [this](NodePtr node) { return take_or_enqueue(std::move(node)); };
  wait_blocking(enqueue);
}

void MutexCore::unlock() {
  NodePtr next;
  {
    std::lock_guard lock(mutex);
    // A node that cannot be claimed is dropped and the next one tried.
    while (!waiters_.empty() && !next) {
      NodePtr front = std::move(waiters_.front());
      waiters_.pop_front();
      if (front->try_claim()) next = std::move(front);
    }
    // During a handover the flag stays true, so a try_lock in between fails.
    if (!next) locked_ = false;  // else ownership passes to `next`
  }
  if (next) next->finish({});
}

void MutexCore::cancel_wait(const NodePtr& node) { cancel_queued(mutex, waiters_, node); }

}  // namespace sorvani::async::detail
