// The studio's heavy lane on the test studio: with its one thread held at
// the start of a check and its line full, a heavy request is refused at
// once, every cheap route answers, and the held work answers once let go.
// The proof is a latch (the lane's hook), never a clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "studio_harness.h"
#include "support/held_work.h"
#include "support/http_client.h"
#include "support/text_cases.h"

namespace sorvani::server::testing {
namespace {

// One thread and two waiting places.
constexpr std::size_t kPlaces = 3;

const std::string kSmallCheck = R"({"language":"keltra","source":"floor 0.02\n"})";

StudioOptions held_lane_options(const HeldWork& held) {
  StudioOptions options;
  options.kernel_routes = true;
  options.project = sample_project();
  options.runtime.heavy.threads = 1;
  options.runtime.heavy.waiting = kPlaces - 1;
  options.runtime.heavy.before_job = held.hook();
  return options;
}

// The studio with its lane full: the first check held on the lane's thread,
// the next two waiting for it.
class FullLane {
 public:
  FullLane() : studio_(held_lane_options(held_)) {
    for (std::size_t i = 0; i < kPlaces; ++i) {
      checks_.push_back(std::make_unique<HttpClient>(studio_.port()));
      checks_.back()->send(http_request("POST", "/api/check", json_headers(), kSmallCheck));
    }
    held_on_ = held_.wait_for_held(1);
    full_ = eventually([this] { return studio_.runtime().heavy_lane().taken() == kPlaces; });
  }

  bool full() const { return held_on_ && full_; }
  Studio& studio() { return studio_; }

  // Lets the held work go; the statuses of the checks that were waiting.
  std::vector<int> release() {
    held_.open();
    std::vector<int> statuses;
    for (auto& check : checks_) {
      const auto reply = check->read_reply();
      statuses.push_back(reply ? reply->status : 0);
    }
    return statuses;
  }

 private:
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  }

  HeldWork held_;
  Studio studio_;
  std::vector<std::unique_ptr<HttpClient>> checks_;
  bool held_on_ = false;
  bool full_ = false;
};

// A heavy request past the line's end, refused at once with the bound named.
SORVANI_TEXT_CASES(HeavyLaneRefusals, "tests/server/studio/cases/heavy",
                   [](const sorvani::testing::TextCase& c) {
                     FullLane lane;
                     EXPECT_TRUE(lane.full());
                     const Reply reply = exchange(lane.studio().port(),
                                                  request_from_text(c.text("request"), kToken));
                     EXPECT_EQ(lane.release(), std::vector<int>(kPlaces, 200));
                     return Outputs{{"status", std::to_string(reply.status) + "\n"},
                                    {"body", reply.body + "\n"}};
                   });

TEST(HeavyLane, CheapRoutesAnswerWhileTheLaneIsFull) {
  FullLane lane;
  ASSERT_TRUE(lane.full());
  for (const char* target : {"/api/app/info", "/api/app/midi", "/api/app/sets", "/api/graph",
                             "/api/files", "/api/app/session"}) {
    const Reply reply = exchange(lane.studio().port(),
                                 http_request("GET", target, bearer()));
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
  }
  EXPECT_EQ(lane.release(), std::vector<int>(kPlaces, 200));
  EXPECT_EQ(lane.studio().runtime().heavy_lane().taken(), 0u) << "every place was given back";
}

}  // namespace
}  // namespace sorvani::server::testing
