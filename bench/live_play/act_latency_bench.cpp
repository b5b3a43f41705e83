// How long an act takes to reach a guest's record, two studios on
// loopback in one process (a master hosting "dusk" on 127.0.0.1, a guest
// joined with its invite), both ways:
//   master   the master's play or stop, from the request to the entry in
//            the guest's record (through the guest's held record request,
//            its sync and its save)
//   proposal the guest's proposal, from its request (checked at the
//            guest, sent to the master, judged and appended there) to the
//            entry in the guest's own record
// Prints p50, p99 and the worst of each over ACTS acts (200 unless the
// environment says otherwise), against the 3000 ms lead a play gives.
// Aim: p99 under 100 ms.
//
//   build/components/bench/live_play/live_play_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lunvik/live_play/support/live_duo.h"

namespace {

using sorvani::testing::live_call;
using sorvani::testing::live_length;
using sorvani::testing::LiveDuo;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// Waits for the guest to hold `length` entries; the time it took from `from`.
double until_guest_holds(LiveDuo& duo, std::size_t length, Clock::time_point from) {
  while (live_length(duo.guest) < length) {
    if (Clock::now() - from > std::chrono::seconds(30)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return millis(Clock::now() - from);
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
  std::printf("%-9s acts %zu  p50 %.2f ms  p99 %.2f ms  worst %.2f ms  (lead of a play: 3000 ms)\n", what,
              samples.size(), at(0.50), at(0.99), samples.back());
}

}  // namespace

int main() {
  const char* chosen = std::getenv("ACTS");
  const int acts = chosen ? std::atoi(chosen) : 200;
  LiveDuo duo;
  std::vector<double> from_master;
  for (int i = 0; i < acts; ++i) {
    const std::size_t next = live_length(duo.master) + 1;
    const Clock::time_point start = Clock::now();
    const int status = live_call(duo.master, "POST", i % 2 == 0 ? "/api/app/live/play" : "/api/app/live/stop",
                                 i % 2 == 0 ? std::optional<std::string_view>("{}") : std::nullopt)
                           .status;
    if (status != 200) {
      std::fprintf(stderr, "act %d answered %d\n", i, status);
      return 1;
    }
    const double took = until_guest_holds(duo, next, start);
    if (took < 0) {
      std::fprintf(stderr, "act %d never reached the guest\n", i);
      return 1;
    }
    from_master.push_back(took);
  }
  if (acts % 2 == 1) live_call(duo.master, "POST", "/api/app/live/stop");

  std::vector<double> from_guest;
  for (int i = 0; i < acts; ++i) {
    const std::size_t next = live_length(duo.master) + 1;
    const std::string body = R"({"text": "at bar )" + std::to_string(20 + i) + R"( { a: start at a.drop1 }"})";
    const Clock::time_point start = Clock::now();
    const sorvani::testing::HttpReply reply = live_call(duo.guest, "POST", "/api/app/live/propose", body);
    if (reply.status != 200) {
      std::fprintf(stderr, "proposal %d answered %d: %s\n", i, reply.status, reply.body.c_str());
      return 1;
    }
    const double took = until_guest_holds(duo, next, start);
    if (took < 0) {
      std::fprintf(stderr, "proposal %d never reached the guest\n", i);
      return 1;
    }
    from_guest.push_back(took);
  }
  report("master", from_master);
  report("proposal", from_guest);
  return 0;
}
