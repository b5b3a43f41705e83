#pragma once
// Failures as values: every fallible function returns Result<T>, whose error
// carries a message written for the producer and the chain of its causes.

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sorvani {

struct Error {
  std::string message;
  std::vector<std::string> causes;  // outermost first

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> cause_chain)
      : message(std::move(msg)), causes(std::move(cause_chain)) {}

  // A new error whose message is `outer` and whose causes are this error's
  // message followed by its own causes.
  Error context(std::string outer) const;

  // The messages of the error and its causes, outermost first, joined by ": ".
  std::string one_line() const;

  // The message, then (when there are causes) a blank line, "Caused by:" and
  // one indented line per cause: four blanks for a single cause, the cause's
  // number right-aligned in five columns and ": " when there are several.
  std::string report() const;
};

// "Error: " followed by the report form and a line feed: what a program
// writes to standard error when it ends with an error.
std::string error_report_line(const Error& error);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(state_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  // On failure, wraps the error under `outer`; a success passes unchanged.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return Error(std::get<1>(state_).context(std::move(outer)));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(failed_); return error_; }
  Error&& error() && { assert(failed_); return std::move(error_); }

  Result context(std::string outer) && {
    if (ok()) return *this;
    return Error(error_.context(std::move(outer)));
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }
inline Error fail(std::string message) { return Error(std::move(message)); }

}  // namespace sorvani
