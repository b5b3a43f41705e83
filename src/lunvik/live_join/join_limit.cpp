/*
 * Counts failed joins per key in one mutex-guarded map. Both public calls drop expired entries
 * before they look a key up, so a count they find belongs to a window that is still running.
 */
#include "lunvik/live_join/join_limit.h"

#include <algorithm>

#include "base/text/text.h"
#include "lunvik/live/codes.h"

namespace sorvani::live_join {

std::string join_limit_key(std::string_view address, std::string_view invite) {
  return std::string(address) + " " + live::sha256_hex(text::trim(invite));
}

bool JoinLimiter::allows(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_expired(now);
  auto it = failures_.find(key);
  return it == failures_.end() || it->second.count < kFailuresAllowed;
}

void JoinLimiter::count_failure(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_expired(now);
  auto it = failures_.find(key);
  if (it == failures_.end()) {
    // Only a new key can evict another; a known key is counted even when the map is full.
    if (failures_.size() >= kKeysKept) {
      auto oldest = std::min_element(failures_.begin(), failures_.end(), [](auto& a, auto& b) {
        return a.second.first < b.second.first;
      });
      failures_.erase(oldest);
    }
    it = failures_.emplace(std::string(key), Failures{now, 0}).first;
  }
  ++it->second.count;
}

void JoinLimiter::forget_expired(Clock::time_point now) {
  // The window runs from the first failure and later ones do not extend it: failures at 0 s and 50
  // s are both forgotten at 60 s.
  std::erase_if(failures_, [&](const auto& item) { return now - item.second.first >= kWindow; });
}

}  // namespace sorvani::live_join
