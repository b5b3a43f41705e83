#include "base/async/task.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include "base/async/job_result.h"

namespace sorvani::async {

namespace detail {

namespace {

bool is_abort(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

void TaskState::complete(std::exception_ptr e) {
  Status result;
  if (!e) {
    result = Status{};
  } else if (is_abort(e)) {
    result = fail("task " + name + " aborted");
  } else {
    result = error_from_exception("task " + name, e);
    spdlog::error("{}", result.error().message);
  }
  std::vector<NodePtr> woken;
  {
    std::lock_guard lock(mutex);
    outcome = std::move(result);
    woken.swap(joiners);
  }
  finished.store(true, std::memory_order_release);
  finish_all(woken);
}

void TaskState::cancel_wait(const NodePtr& node) { cancel_queued(mutex, joiners, node); }

}  // namespace detail

void TaskHandle::abort() const {
  if (!state_) return;
  // The abort signal belongs to the task's strand: emitting it from there
  // keeps it from racing with the coroutine it cancels.
  boost::asio::post(state_->strand, [state = state_] {
    if (!state->finished.load(std::memory_order_acquire))
      state->abort_signal.emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const {
  return state_ && state_->finished.load(std::memory_order_acquire);
}

boost::asio::awaitable<Status> TaskHandle::join() const {
  if (!state_) co_return fail("no task");
  co_await detail::async_wait(
      state_,
      [](detail::TaskState& s, detail::NodePtr node) {
        if (s.outcome) return true;
        s.joiners.push_back(std::move(node));
        return false;
      },
      boost::asio::use_awaitable);
  std::lock_guard lock(state_->mutex);
  co_return *state_->outcome;
}

}  // namespace sorvani::async
