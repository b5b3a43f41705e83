#include "lunvik/live_join/join_limit.h"

#include <algorithm>

namespace sorvani::live_join {

bool JoinLimiter::allows(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_expired(now);
  auto it = failures_.find(address);
  return it == failures_.end() || it->second.count < kFailuresAllowed;
}

void JoinLimiter::count_failure(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_expired(now);
  auto it = failures_.find(address);
  if (it == failures_.end()) {
    if (failures_.size() >= kAddressesKept) {
      auto oldest = std::min_element(failures_.begin(), failures_.end(), [](auto& a, auto& b) {
        return a.second.first < b.second.first;
      });
      failures_.erase(oldest);
    }
    it = failures_.emplace(std::string(address), Failures{now, 0}).first;
  }
  ++it->second.count;
}

void JoinLimiter::forget_expired(Clock::time_point now) {
  std::erase_if(failures_, [&](const auto& item) { return now - item.second.first >= kWindow; });
}

}  // namespace sorvani::live_join
