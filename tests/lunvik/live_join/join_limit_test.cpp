// The limit on failed joins, on a clock of the test's own.
#include "lunvik/live_join/join_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvani::live_join {
namespace {

using Clock = JoinLimiter::Clock;

struct LimitCase {
  const char* what;
  std::string address;
  std::string invite;
  Clock::duration after;  // since the first of the five failures
  bool allowed;
};

// Five failures of one sender with one code, a second apart; then joins
// under other keys and later.
TEST(JoinLimit, FailuresHoldOffTheirOwnSenderAndCodeForAWindow) {
  const Clock::time_point start{};
  const std::string sender = "127.0.0.1";
  const LimitCase cases[] = {
      {"the same code again", sender, "old-code", std::chrono::seconds(5), false},
      {"the same code with white space around it", sender, "  old-code\n", std::chrono::seconds(5), false},
      {"another code from the same sender", sender, "friend-code", std::chrono::seconds(5), true},
      {"the same code from another sender", "100.64.0.7", "old-code", std::chrono::seconds(5), true},
      {"the same code once the window has passed", sender, "old-code", JoinLimiter::kWindow, true},
  };
  for (const LimitCase& c : cases) {
    JoinLimiter limiter;
    for (int i = 0; i < static_cast<int>(JoinLimiter::kFailuresAllowed); ++i) {
      const Clock::time_point at = start + std::chrono::seconds(i);
      EXPECT_TRUE(limiter.allows(join_limit_key(sender, "old-code"), at)) << c.what << ": failure " << i;
      limiter.count_failure(join_limit_key(sender, "old-code"), at);
    }
    EXPECT_EQ(limiter.allows(join_limit_key(c.address, c.invite), start + c.after), c.allowed) << c.what;
  }
}

}  // namespace
}  // namespace sorvani::live_join
