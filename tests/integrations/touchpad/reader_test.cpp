// The reader thread over a scripted touchpad: subscribers join one reader
// and see the same frames, the reader retires once nobody listens and the
// next subscription starts a new one, a refused start leaves nothing
// behind, and a reader that started too late never clears the newer one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integrations/touchpad/reader.h"
#include "integrations/touchpad/scripted_provider.h"
#include "records/touchpad.h"
#include "tick_watch.h"

namespace sorvani {
namespace {

using namespace std::chrono_literals;
using touchpad::TouchpadReader;
using Clock = std::chrono::steady_clock;

// One two-slot touchpad; `reports` is the JSON list of its reports.
std::string reader_script(const std::string& reports, const std::string& extra = "") {
  // The extra text lands right before the "reports" key, so it must be empty or a whole member
  // with its trailing comma. Both values run from 0 to 1000, which is why a raw x of 1 is expected
  // as 0.001 in a frame and a y of 500 as 0.5.
  return R"({"devices": [{"handle": 9, "vendor": 1739, "values": [
    {"page": 1, "usage": 48, "collection": 1, "logical": [0, 1000]},
    {"page": 1, "usage": 49, "collection": 1, "logical": [0, 1000]}],
    "buttons": [{"page": 13, "usage": 66, "collection": 1}]}],)" +
         extra + R"( "reports": )" + reports + "}";
}

// Reports of one finger moving right every `every_ms`, `count` of them.
std::string reader_moving_finger(int count, int every_ms) {
  // The first report is due after one interval, not at 0, which leaves a subscriber time to join
  // before it. For example, 3 reports every 300 ms fall at 300, 600 and 900 with x at 0, 1 and 2.
  // A count of 0 gives an empty list.
  std::string list = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) list += ",";
    list += R"({"at_ms": )" + std::to_string((i + 1) * every_ms) +
            R"(, "device": 9, "contacts": [{"collection": 1, "x": )" + std::to_string(i) +
            R"(, "y": 500, "id": 1}]})";
  }
  return list + "]";
}

std::shared_ptr<touchpad::TouchpadProvider> reader_provider(const std::string& script) {
  auto provider = touchpad::parse_touchpad_script(script);
  EXPECT_TRUE(provider.ok()) << provider.error().one_line();
  return std::move(provider).value();
}

// The frames a receiver gets within `wait`, until `want` of them came.
std::vector<std::string> reader_frames(async::BroadcastReceiver<TouchFrame>& frames,
                                       std::size_t want, std::chrono::milliseconds wait) {
  // Returns as soon as enough frames came. At the deadline it returns what it has, so a silent
  // reader shows up as a short list in the caller's comparison and not as a hung test.
  std::vector<std::string> seen;
  const auto end = Clock::now() + wait;
  while (seen.size() < want && Clock::now() < end) {
    auto next = frames.try_recv();
    if (next.status == async::RecvStatus::value) {
      seen.push_back(write_json_compact(*next.value));
    } else {
      // Every status other than a value is treated as nothing yet and polled again until the
      // deadline.
      std::this_thread::sleep_for(10ms);
    }
  }
  return seen;
}

TEST(TouchpadReader, SubscribersJoinOneReaderAndSeeTheSameFrames) {
  // The first report is due at 300 ms, so both subscriptions are meant to be in place before any
  // frame is sent.
  TouchpadReader reader(reader_provider(reader_script(reader_moving_finger(3, 300))));
  auto first = reader.subscribe();
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto second = reader.subscribe();
  ASSERT_TRUE(second.ok()) << second.error().message;
  // Two subscriptions but one start: the second joined the reader that the first had started.
  EXPECT_EQ(reader.starts(), 1u);
  EXPECT_EQ(write_json_compact(first->info), write_json_compact(second->info));
  EXPECT_EQ(write_json_compact(first->info),
            R"({"available":true,"device":"Synaptics touchpad","contacts":1,"aspect":1.0})");

  // The raw x values 0, 1 and 2 divided by the range of 1000.
  const std::vector<std::string> expected = {
      R"({"contacts":[{"id":1,"x":0.0,"y":0.5}]})", R"({"contacts":[{"id":1,"x":0.001,"y":0.5}]})",
      R"({"contacts":[{"id":1,"x":0.002,"y":0.5}]})"};
  EXPECT_EQ(reader_frames(first->frames, 3, 10s), expected);
  // Read only after the first receiver has taken its three frames, so this also shows that one
  // receiver's reading does not use up the other's frames.
  EXPECT_EQ(reader_frames(second->frames, 3, 10s), expected);
}

TEST(TouchpadReader, RetiresOnceNobodyListensAndTheNextSubscriptionStartsAfresh) {
  // Lets the test wait for the reader's own ticks instead of guessing with sleeps how long they
  // take.
  touchpad::testing::TickWatch ticks;
  TouchpadReader reader(reader_provider(reader_script("[]")), ticks.timing());
  {
    // The subscription lives only in this inner block. Leaving the block drops its receiver, and
    // that is what leaves the reader without listeners.
    auto subscription = reader.subscribe();
    ASSERT_TRUE(subscription.ok()) << subscription.error().message;
    // Two ticks that kept the reader show that it outlasts its checks while someone listens, even
    // though the script sends no reports.
    ASSERT_TRUE(ticks.wait_kept(2));
    EXPECT_TRUE(reader.running()) << "a reader with a subscriber keeps running past its ticks";
  }
  // The first tick after the last receiver went retires it.
  ASSERT_TRUE(ticks.wait_retired(1));
  // Has to be checked before the next subscription, which starts a reader again.
  EXPECT_FALSE(reader.running());
  auto again = reader.subscribe();
  ASSERT_TRUE(again.ok()) << again.error().message;
  // The count runs over the whole life of the TouchpadReader and is not reset on retiring: one
  // start before it and one after.
  EXPECT_EQ(reader.starts(), 2u);
}

TEST(TouchpadReader, ARefusedStartIsTheErrorAndLeavesNoRegistration) {
  TouchpadReader reader(reader_provider(
      reader_script("[]", R"("refuse_input": "Windows refused to hand over the touchpad's input",)")));
  // The second round is the one that shows nothing was left behind. Had the first refusal left a
  // registration, the next subscription could have joined it, and the count would have stayed at
  // 1.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto subscription = reader.subscribe();
    ASSERT_FALSE(subscription.ok());
    EXPECT_EQ(subscription.error().message, "Windows refused to hand over the touchpad's input");
    EXPECT_FALSE(reader.running());
    // A refused start still counts as a start.
    EXPECT_EQ(reader.starts(), std::uint64_t(attempt)) << "every subscription tries afresh";
  }
}

TEST(TouchpadReader, WithoutATouchpadTheErrorIsTheReportsReason) {
  TouchpadReader reader(touchpad::make_no_touchpad_provider());
  auto subscription = reader.subscribe();
  ASSERT_FALSE(subscription.ok());
  EXPECT_EQ(subscription.error().message,
            "no precision touchpad: the pad follows the pointer instead");
  // Unlike a refused start, this fails before a reader is started, so the count stays at 0.
  EXPECT_EQ(reader.starts(), 0u);
}

// The first reader's input opens only after its subscription gave up on
// it; every later one opens at once.
class SlowFirstOpen : public touchpad::TouchpadProvider {
 public:
  explicit SlowFirstOpen(std::shared_ptr<touchpad::TouchpadProvider> inner)
      : inner_(std::move(inner)) {}
  // Everything except open_input goes straight to the inner provider, so the touchpad is found and
  // described just as in the other tests.
  std::optional<std::vector<touchpad::DeviceHandle>> devices() override {
    return inner_->devices();
  }
  std::optional<touchpad::RawDeviceInfo> device_info(touchpad::DeviceHandle d) override {
    return inner_->device_info(d);
  }
  std::string device_path(touchpad::DeviceHandle d) override { return inner_->device_path(d); }
  std::size_t parser_data_size(touchpad::DeviceHandle d) override {
    return inner_->parser_data_size(d);
  }
  std::optional<touchpad::ParserData> parser_data(touchpad::DeviceHandle d) override {
    return inner_->parser_data(d);
  }
  std::optional<touchpad::CapabilityCounts> capability_counts(
      const touchpad::ParserData& p) override {
    return inner_->capability_counts(p);
  }
  std::optional<std::vector<touchpad::ValueCapability>> value_capabilities(
      const touchpad::ParserData& p) override {
    return inner_->value_capabilities(p);
  }
  std::optional<std::vector<touchpad::ButtonCapability>> button_capabilities(
      const touchpad::ParserData& p) override {
    return inner_->button_capabilities(p);
  }
  std::optional<std::uint32_t> usage_value(const touchpad::ParserData& p, touchpad::ReportBytes r,
                                           std::uint16_t page, std::uint16_t lc,
                                           std::uint16_t usage) override {
    return inner_->usage_value(p, r, page, lc, usage);
  }
  std::optional<std::vector<std::uint16_t>> usages_on(const touchpad::ParserData& p,
                                                      touchpad::ReportBytes r, std::uint16_t page,
                                                      std::uint16_t lc) override {
    return inner_->usages_on(p, r, page, lc);
  }
  Result<std::unique_ptr<touchpad::TouchInput>> open_input() override {
    // fetch_add returns the count from before the call, so only the first caller sees 0 and
    // sleeps. Its 600 ms is three times the start wait the test below sets.
    if (opens_.fetch_add(1) == 0) std::this_thread::sleep_for(600ms);
    return inner_->open_input();
  }

 private:
  std::shared_ptr<touchpad::TouchpadProvider> inner_;
  // Atomic because the delayed first reader and the one started after it can be in open_input on
  // different threads at the same time.
  std::atomic<int> opens_{0};
};

TEST(TouchpadReader, AReaderThatStartedTooLateLeavesTheNewerOneRunning) {
  touchpad::ReaderTiming timing;
  timing.tick = 200ms;
  timing.start_wait = 200ms;
  // The 40 reports reach to 4000 ms, so the running reader still has frames to send when the third
  // subscription joins, about 1700 ms into the test.
  TouchpadReader reader(
      std::make_shared<SlowFirstOpen>(reader_provider(reader_script(reader_moving_finger(40, 100)))),
      timing);
  // Gives up after the 200 ms start wait, while the first reader is still asleep in open_input and
  // will go on to finish its start.
  auto gave_up = reader.subscribe();
  ASSERT_FALSE(gave_up.ok());
  EXPECT_EQ(gave_up.error().message, "the touchpad reader did not start");

  // Subscribes at about 200 ms, before the late reader wakes. This is the second call to
  // open_input, so it does not sleep.
  auto subscription = reader.subscribe();
  ASSERT_TRUE(subscription.ok()) << subscription.error().message;
  // The late reader opens its input at 600 ms and looks for subscribers of
  // its own 200 ms later: it finds none and must leave the registration of
  // the reader that serves this subscription alone.
  std::this_thread::sleep_for(1500ms);
  // By now the late reader's check, due at about 600 + 200 = 800 ms, is well past. Had it cleared
  // the newer registration, this would be false and the next subscription would start a third
  // reader.
  EXPECT_TRUE(reader.running());
  auto joined = reader.subscribe();
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  // The two starts are the one that was given up on and the one now running.
  EXPECT_EQ(reader.starts(), 2u) << "the third subscription joins the running reader";
  // One frame is enough to show that the joined reader is alive, not merely registered.
  EXPECT_FALSE(reader_frames(joined->frames, 1, 5s).empty()) << "the running reader still sends";
}

}  // namespace
}  // namespace sorvani
