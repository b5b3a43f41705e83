#pragma once
// What a job's outcome looks like to the code that waits for it: a job that
// already returns a Result keeps it, a void job gives a Status, any other
// value is wrapped in a Result. An exception thrown by the job becomes the
// error of that Result, so nothing thrown by a job crosses threads.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error/error.h"

namespace sorvani::async {

namespace detail {
template <class T>
struct ToResult {
  using type = Result<T>;
};
template <class T>
struct ToResult<Result<T>> {
  using type = Result<T>;
};
template <>
struct ToResult<void> {
  using type = Status;
};
}  // namespace detail

template <class T>
using JobResult = typename detail::ToResult<T>::type;

// "<what> failed: <exception text>" for the exception being handled.
inline Error error_from_exception(const std::string& what, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return Error(ErrorKind::internal, what + " failed: " + ex.what());
  } catch (...) {
    return Error(ErrorKind::internal, what + " failed: unknown exception");
  }
}

// Runs `fn` and turns its outcome, value or exception, into a JobResult.
template <class F>
JobResult<std::invoke_result_t<F&>> run_catching(F& fn, const std::string& what) {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return Status{};
    } else {
      return JobResult<R>(fn());
    }
  } catch (...) {
    return error_from_exception(what, std::current_exception());
  }
}

}  // namespace sorvani::async
