// What a session's inserts would hold is counted without building them,
// and must be what the processors do build: each line's frames as the
// processor sizes it, at any rate and tempo, whatever its settings ask.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "daw/dsp/dynamics.h"
#include "daw/dsp/insert_load.h"
#include "daw/dsp/time_based.h"

namespace sorvani::dsp {
namespace {

TEST(InsertLineBytes, AsTheProcessorsBuildThem) {
  struct Case {
    DelayParams delay;
    std::uint32_t rate;
    double tempo;
  };
  const Case delays[] = {
      {{.time_ms = 60000}, 48000, 120},         {{.time_ms = 1e9}, 44100, 120},
      {{.beats = 16, .time_ms = 0}, 48000, 20}, {{.beats = 0.25, .time_ms = 0}, 96000, 174},
      {{.time_ms = 60000}, 768000, 120},        {{.time_ms = std::numeric_limits<double>::quiet_NaN()}, 48000, 120},
  };
  for (const Case& c : delays) {
    SCOPED_TRACE(c.delay.time_ms);
    const DelayProcessor built(c.delay, c.rate, c.tempo);
    EXPECT_EQ(insert_line_bytes(Effect{c.delay}, c.rate, c.tempo), 2 * built.length() * sizeof(double));
  }
  for (const std::uint32_t rate : {44100u, 48000u, 192000u, 768000u}) {
    for (const double predelay : {0.0, 15.0, 1000.0, 1e9}) {
      SCOPED_TRACE(rate);
      const ReverbParams params{.predelay_ms = predelay};
      EXPECT_EQ(insert_line_bytes(Effect{params}, rate, 120), reverb_storage_frames(params, rate) * sizeof(double));
      EXPECT_EQ(reverb_predelay_frames(params, rate), ReverbProcessor(params, rate).predelay_frames());
    }
  }
  const LimiterParams limiter{.lookahead_ms = 1000};
  EXPECT_EQ(make_limiter_state(limiter, 48000).line.size(), limiter_lookahead_frames(limiter, 48000));
  EXPECT_EQ(make_limiter_state(limiter, 48000).window.size(), limiter_lookahead_frames(limiter, 48000) + 1);
  EXPECT_EQ(insert_line_bytes(Effect{EqParams{}}, 48000, 120), 0u);
  EXPECT_EQ(insert_line_bytes(Effect{CompressorParams{}}, 48000, 120), 0u);
}

}  // namespace
}  // namespace sorvani::dsp
