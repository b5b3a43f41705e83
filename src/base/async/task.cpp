/*
 * Runs each coroutine on a strand of its own and keeps its ending in a state shared by the handles
 * and the completion handler. start_task() spawns the body; when it ends, complete() stores the
 * outcome and wakes the joiners. join() queues a node until then, or goes straight on if the
 * outcome is already there. abort() only posts a cancellation, so the task may still be running
 * when it returns.
 */
#include "base/async/task.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include "base/async/job_result.h"
#include "base/async/wait_node_internal.h"

namespace sorvani::async {

namespace asio = boost::asio;

namespace detail {

struct TaskState : WaitState {
  TaskState(std::string task_name, asio::strand<asio::any_io_executor> s)
      : name(std::move(task_name)), strand(std::move(s)) {}

  std::string name;
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal abort_signal;  // touched only on `strand`
  std::atomic<bool> finished{false};

  // Under `mutex`.
  std::optional<Status> outcome;
  std::vector<NodePtr> joiners;

  // Records how the task ended, logs a failure, wakes join().
  void complete(std::exception_ptr e);

  // Holds the state for as long as the wait lasts.
  static asio::awaitable<void> wait_end(std::shared_ptr<TaskState> self) {
    // EnqueueRef keeps just a pointer to this callable, so it must be a named local, which lives
    // in the coroutine frame across the wait.
    auto enqueue = [&self](NodePtr node) {
      if (self->outcome) return true;
      self->joiners.push_back(std::move(node));
      return false;
    };
    co_await self->wait(enqueue);
  }

  void cancel_wait(const NodePtr& node) override { cancel_queued(mutex, joiners, node); }
};

namespace {

bool is_abort(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    // An operation_aborted that escapes the body counts as an abort even if abort() was not
    // called.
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
    // Stored under the same lock that empties the list: a join() either sees the outcome or has
    // its node among those woken here.
    outcome = std::move(result);
    woken.swap(joiners);
  }
  // Set after the outcome, so a join() that follows a true is_finished() does not wait.
  finished.store(true, std::memory_order_release);
  finish_all(woken);
}

TaskHandle start_task(const asio::any_io_executor& executor, TaskBody body, std::string name) {
  auto state = std::make_shared<TaskState>(std::move(name), asio::make_strand(executor));
  // The handler's copy of `state` keeps it alive once the handles are gone.
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->abort_signal.slot(),
                                              [state](std::exception_ptr e) { state->complete(e); }));
  return TaskHandle(std::move(state));
}

}  // namespace detail

void TaskHandle::abort() const {
  if (!state_) return;
  // The abort signal belongs to the task's strand: emitting it from there
  // keeps it from racing with the coroutine it cancels.
  asio::post(state_->strand, [state = state_] {
    if (!state->finished.load(std::memory_order_acquire))
      state->abort_signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const {
  return state_ && state_->finished.load(std::memory_order_acquire);
}

asio::awaitable<Status> TaskHandle::join() const {
  if (!state_) co_return fail("no task");
  // Throws if the joiner is cancelled; the joined task runs on.
  co_await detail::TaskState::wait_end(state_);
  std::lock_guard lock(state_->mutex);
  // A copy, so several joiners can each read the outcome.
  co_return *state_->outcome;
}

}  // namespace sorvani::async
