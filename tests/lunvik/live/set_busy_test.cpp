// The set-busy flag: one holder at a time, and a hold shared with a job
// keeps the flag until the job's last copy is gone.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "lunvik/live/set_busy.h"

namespace sorvani::live {
namespace {

TEST(SetBusy, OneHolderAtATimeAndFreeAgainAfterwards) {
  SetBusy busy;
  EXPECT_FALSE(busy.held());
  {
    Result<SetBusyHold> first = busy.try_take();
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(busy.held());
    Result<SetBusyHold> second = busy.try_take();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, ErrorKind::conflict);
    // The refusal must not give the flag back on the first holder's behalf.
    EXPECT_TRUE(busy.held());
  }
  EXPECT_FALSE(busy.held());
  EXPECT_TRUE(busy.try_take().ok());
}

TEST(SetBusy, AJobsCopyHoldsTheFlagAfterTheRequestDroppedItsOwn) {
  SetBusy busy;
  std::function<void()> job;
  {
    SetBusyHold request_hold = busy.try_take().value();
    job = [hold = request_hold]() mutable { hold.release(); };
  }
  // The request's hold is gone; the job still runs, so the flag stays.
  EXPECT_TRUE(busy.held());
  EXPECT_FALSE(busy.try_take().ok());
  std::thread worker([&job] {
    job();
    job = nullptr;
  });
  worker.join();
  EXPECT_FALSE(busy.held());
}

TEST(SetBusy, AHoldOutlivingTheFlagsOwnerStillClearsSafely) {
  SetBusyHold hold;
  {
    auto busy = std::make_unique<SetBusy>();
    hold = busy->try_take().value();
  }
  EXPECT_TRUE(hold.holds());
  hold.release();
  EXPECT_FALSE(hold.holds());
}

}  // namespace
}  // namespace sorvani::live
