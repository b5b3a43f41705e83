#pragma once
// The set's busy flag: reading a track into the open set and rendering the
// set are long and both lean on the set's decoded audio, so one at a time.
// The flag is taken by compare-and-set and held by a SetBusyHold. A job
// keeps its hold (a copy of it) until it ends, so the flag stays taken
// while the job runs on even when the request that started it was dropped;
// the flag clears when the last copy of the hold goes.
//
//   Result<live::SetBusyHold> hold = busy.try_take();
//   if (!hold) co_return http::error_reply(hold.error());   // 409
//   server::JobBody body = [hold = *hold, ...](auto progress) { ... };
//
// The quit route asks `held()` and refuses while a job holds it.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error/error.h"

namespace sorvani::live {

// The refusal while the flag is taken (ErrorKind::conflict).
inline constexpr std::string_view kSetBusy =
    "the set is busy reading a track or rendering; try again when it is done";

class SetBusy;

// One taking of the flag. Copies share it; the flag is given back when the
// last copy is destroyed or released.
class SetBusyHold {
 public:
  SetBusyHold() = default;  // holds nothing

  bool holds() const { return claim_ != nullptr; }
  // Gives this copy's share back now.
  void release() { claim_.reset(); }

 private:
  friend class SetBusy;
  struct Claim {
    explicit Claim(std::shared_ptr<std::atomic<bool>> taken) : flag(std::move(taken)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { flag->store(false); }
    std::shared_ptr<std::atomic<bool>> flag;
  };
  explicit SetBusyHold(std::shared_ptr<std::atomic<bool>> flag)
      : claim_(std::make_shared<const Claim>(std::move(flag))) {}

  std::shared_ptr<const Claim> claim_;
};

class SetBusy {
 public:
  // The flag, taken now; refused with kSetBusy while a hold exists.
  Result<SetBusyHold> try_take() {
    if (flag_->exchange(true)) return fail(ErrorKind::conflict, std::string(kSetBusy));
    return SetBusyHold(flag_);
  }

  bool held() const { return flag_->load(); }

 private:
  // Shared with the holds, so a hold that outlives the studio state still
  // has its flag to clear.
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace sorvani::live
