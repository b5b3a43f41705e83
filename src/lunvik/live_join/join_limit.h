#pragma once
// Failed joins per address: an invite code is the only proof a join needs,
// so an address that keeps presenting wrong codes is held off for a while
// instead of being let guess on. Codes are long enough that guessing is
// hopeless anyway; the limit keeps a misbehaving studio from making the
// master hash and compare without end.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace sorvani::live_join {

inline constexpr std::string_view kTooManyFailedJoins =
    "too many failed joins from this address: wait a minute, then join with a valid invite";

class JoinLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kFailuresAllowed = 5;
  static constexpr std::chrono::seconds kWindow{60};
  // Addresses remembered at most; the oldest is forgotten first.
  static constexpr std::size_t kAddressesKept = 4096;

  // Whether `address` may try a join at `now`: fewer than kFailuresAllowed
  // failures within the window before it.
  bool allows(std::string_view address, Clock::time_point now = Clock::now());
  // Counts a failed join of `address` at `now`.
  void count_failure(std::string_view address, Clock::time_point now = Clock::now());

 private:
  struct Failures {
    Clock::time_point first;
    std::size_t count = 0;
  };
  void forget_expired(Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Failures, std::less<>> failures_;
};

}  // namespace sorvani::live_join
