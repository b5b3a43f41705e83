#pragma once
// Failed joins per sender and invite: an invite code is the only proof a
// join needs, so a sender that keeps presenting a code that is not valid
// (a revoked one, say) is held off for a while with that code instead of
// asking on without end. Codes are long enough that guessing is hopeless
// anyway. The key is the sender's address with the digest of the code it
// presents: on one machine every guest shares an address, and one
// client's failures must not lock out another guest, nor any other invite.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace sorvani::live_join {

inline constexpr std::string_view kTooManyFailedJoins =
    "too many failed joins with this invite: wait a minute, then join with a valid invite";

// The limiter's key of a join from `address` presenting `invite` (trimmed
// as the join reads it).
std::string join_limit_key(std::string_view address, std::string_view invite);

class JoinLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kFailuresAllowed = 5;
  static constexpr std::chrono::seconds kWindow{60};
  // Keys remembered at most; the oldest is forgotten first.
  static constexpr std::size_t kKeysKept = 4096;

  // Whether a join under `key` (join_limit_key) may be tried at `now`:
  // fewer than kFailuresAllowed failures within the window before it.
  bool allows(std::string_view key, Clock::time_point now = Clock::now());
  // Counts a failed join under `key` at `now`.
  void count_failure(std::string_view key, Clock::time_point now = Clock::now());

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
