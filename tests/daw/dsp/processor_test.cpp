/*
 * Holds the insert processors to what a session relies on: output that does not depend on block
 * size, a reset or prepare that matches a fresh build, finite samples whatever the input or
 * settings, and bounded memory. The shared table from kinds() pairs settings with the class they
 * must build, and several tests walk it, build through build_insert_processor and feed it noise.
 * The noise is seeded and so repeatable, which lets outputs be compared exactly instead of within
 * a tolerance. A second list, of extreme settings, is run at odd rates and tempos while the heap
 * is measured.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <limits>
#include <type_traits>
#include <typeinfo>

#include "daw/dsp/dynamics.h"
#include "daw/dsp/time_based.h"
#include "daw/dsp/tone.h"
#include "signals.h"

namespace {

// Bytes the heap has handed out and not yet taken back (small blocks plus
// mapped large ones), so the tests can show what a processor holds.
std::size_t heap_in_use() {
  // mallinfo2 is a glibc call whose counters are size_t, so large totals do not wrap as they can
  // in the int fields of mallinfo.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

namespace sorvani::dsp {
namespace {

using testing::Stereo;

// One row of the table: a label for failure messages, the settings, and the dynamic type the
// builder must return. The type is held by reference because std::type_info cannot be copied; what
// typeid refers to lives until the program ends, so the reference stays good in copies of the row.
struct Kind {
  const char* name;
  Effect effect;
  const std::type_info& built;
};

// Settings that exercise every part of each kind.
const std::vector<Kind>& kinds() {
  // Built once, on first use, so the returned reference stays valid between tests. Fields not
  // named here keep their defaults. The first delay, 0.25 beats at 120 BPM, lasts 0.125 s or 6000
  // frames at 48 kHz, so a signal must be longer than that to hear it repeat.
  static const std::vector<Kind> all = {
      {"eq", EqParams{.hp_hz = 30, .low_db = 3, .mid_db = -4, .high_db = 2, .lp_hz = 15000},
       typeid(EqProcessor)},
      {"compressor", CompressorParams{.threshold_db = -24, .attack_ms = 2, .release_ms = 40},
       typeid(CompressorProcessor)},
      {"saturate", SaturateParams{.drive_db = 12, .mix = 0.7}, typeid(SaturateProcessor)},
      {"delay", DelayParams{.beats = 0.25, .feedback = 0.7}, typeid(DelayProcessor)},
      {"delay_straight", DelayParams{.time_ms = 7, .ping_pong = false}, typeid(DelayProcessor)},
      {"reverb", ReverbParams{.predelay_ms = 3, .width = 0.6, .mix = 0.5},
       typeid(ReverbProcessor)},
      {"width", WidthParams{.width = 1.6, .mono_below_hz = 120}, typeid(WidthProcessor)},
      {"limiter", LimiterParams{.release_ms = 20, .input_db = 9}, typeid(LimiterProcessor)},
      {"clip", ClipParams{.input_db = 8, .knee_db = 6}, typeid(ClipProcessor)},
  };
  return all;
}

TEST(Builder, BuildsTheProcessorOfEachKind) {
  for (const Kind& kind : kinds()) {
    const auto processor = build_insert_processor(kind.effect, 48000, 120);
    // A null result has to end the test here, because typeid on a dereferenced null pointer
    // throws.
    ASSERT_NE(processor, nullptr) << kind.name;
    EXPECT_EQ(typeid(*processor), kind.built) << kind.name;
  }
}

TEST(Builder, BlockSizeDoesNotChangeTheOutput) {
  // 0.3 s of loud noise at 48 kHz: long enough for the delay's and the
  // reverb's first repeats.
  const Stereo input = testing::noise(14400, 1.5);
  // Another seed than the input's, so the key is a different signal and not a scaled copy of it.
  const Stereo key = testing::noise(14400, 1.0, 99);
  // A recipe instead of a processor: each run must start from fresh state, or the tail of one run
  // would leak into the next.
  struct Maker {
    std::string name;
    std::function<std::unique_ptr<Processor>()> make;
  };
  std::vector<Maker> makers;
  for (const Kind& kind : kinds()) {
    const Effect effect = kind.effect;
    makers.push_back({kind.name, [effect] { return build_insert_processor(effect, 48000, 120); }});
  }
  // A processor with latency, prepared for blocks shorter than the whole
  // signal: the lifecycle cuts what is longer.
  makers.push_back({"latency stub", [] { return std::make_unique<testing::LatencyStub>(300, 1000); }});
  auto run = [&](const Maker& maker, std::size_t block) {
    Stereo signal = input;
    auto processor = maker.make();
    testing::run_blocks(*processor, signal, block);
    // The cast gives null for the other processors, so only the stub is asked about its blocks.
    if (auto* stub = dynamic_cast<testing::LatencyStub*>(processor.get())) {
      EXPECT_LE(stub->longest_block(), 1000u) << "a block beyond the prepared maximum";
    }
    return signal;
  };
  for (const Maker& maker : makers) {
    const Stereo whole = run(maker, input.left.size());
    // Blocks of 1 make all state cross a call boundary at every frame, 64 divides 14400 evenly,
    // and 4096 leaves a last block of 2112 frames. 4096 also exceeds the stub's maximum of 1000.
    for (std::size_t block : {1, 64, 4096}) {
      const Stereo cut = run(maker, block);
      EXPECT_EQ(cut.left, whole.left) << maker.name << " in blocks of " << block;
      EXPECT_EQ(cut.right, whole.right) << maker.name << " in blocks of " << block;
    }
  }
  // The stub's output is its input, late by the latency it reports.
  const Stereo late = run(makers.back(), 64);
  EXPECT_EQ(testing::LatencyStub(300, 1000).latency_frames(), 300u);
  // Input frame i must come out at frame i + 300, which leaves 14100 pairs to compare; frame 299
  // still plays the silence the line started with.
  EXPECT_TRUE(std::equal(input.left.begin(), input.left.end() - 300, late.left.begin() + 300));
  EXPECT_EQ(late.left[299], 0.0f);
  // The keyed compressor, with the key cut alongside.
  const Effect compressor = CompressorParams{.threshold_db = -30, .attack_ms = 1};
  Stereo whole = input;
  // The uncut reference. The temporary processor lives until the end of the statement, which
  // covers the call.
  build_insert_processor(compressor, 48000, 120)
      ->process_keyed(whole.left, whole.right, key.left, key.right);
  for (std::size_t block : {1, 64, 4096}) {
    Stereo cut = input;
    auto processor = build_insert_processor(compressor, 48000, 120);
    for (std::size_t at = 0; at < cut.left.size(); at += block) {
      const std::size_t n = std::min(block, cut.left.size() - at);
      // The key is cut at the same offset and length as the signal; otherwise the compressor would
      // react to the wrong moment of it.
      processor->process_keyed(std::span(cut.left).subspan(at, n),
                               std::span(cut.right).subspan(at, n),
                               std::span(key.left).subspan(at, n),
                               std::span(key.right).subspan(at, n));
    }
    EXPECT_EQ(cut.left, whole.left) << "keyed compressor in blocks of " << block;
  }
}

// The lifecycle every processor shares: reset starts again from silence
// exactly as a fresh processor would, prepare rebuilds for another rate,
// and none of ours reports a latency for a host to compensate.
TEST(Lifecycle, ResetAndPrepareMatchAFreshProcessor) {
  static_assert(!std::is_copy_constructible_v<Processor>);
  const Stereo first = testing::noise(9600, 1.2, 3);
  const Stereo second = testing::noise(9600, 0.8, 4);
  for (const Kind& kind : kinds()) {
    // Loud noise first fills the lines, filters and envelopes, so that anything reset leaves
    // behind would alter the second signal.
    auto used = build_insert_processor(kind.effect, 48000, 120);
    EXPECT_EQ(used->latency_frames(), 0u) << kind.name;
    Stereo signal = first;
    testing::run_blocks(*used, signal, 512);
    used->reset();
    Stereo after_reset = second;
    testing::run_blocks(*used, after_reset, 512);
    const Stereo fresh = testing::processed(kind.effect, second, 48000);
    EXPECT_EQ(after_reset.left, fresh.left) << kind.name << " after reset";
    EXPECT_EQ(after_reset.right, fresh.right) << kind.name << " after reset";

    // Built at 44.1 kHz and already used, so prepare has both stale state and stale sizes to
    // replace: a 0.125 s delay is 5512 frames there and 6000 at 48 kHz. Its blocks of 128 are
    // compared with a run in blocks of 512, which relies on block size not mattering.
    auto moved = build_insert_processor(kind.effect, 44100, 120);
    signal = first;
    testing::run_blocks(*moved, signal, 512);
    moved->prepare(48000, 128);
    Stereo after_prepare = second;
    testing::run_blocks(*moved, after_prepare, 128);
    EXPECT_EQ(after_prepare.left, fresh.left) << kind.name << " prepared anew";
    EXPECT_EQ(after_prepare.right, fresh.right) << kind.name << " prepared anew";
  }
}

// A bad sample (NaN, an infinity) is heard as silence: it never comes out
// and leaves no trace in the state, so the rest of the signal is exactly as
// if the sample had been 0. Samples at the edge of the float range come out
// finite too, however much a processor adds to them.
TEST(NonFinite, BadSamplesNeverComeOutAndDoNotPoisonTheState) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Stereo clean = testing::noise(24000, 0.9, 21);
  Stereo bad = clean, zeroed = clean;
  // The first entry fixes the pair type for the braced ones after it. The right channel goes bad 7
  // frames after the left, so a bad sample also meets a good one on the other side. The infinities
  // of opposite sign on neighbouring frames would give NaN if they were ever added.
  for (const auto& [frame, value] : {std::pair{100, nan}, {2000, inf}, {2001, -inf}, {9000, nan}}) {
    bad.left[frame] = value;
    bad.right[frame + 7] = value;
    zeroed.left[frame] = 0.0f;
    zeroed.right[frame + 7] = 0.0f;
  }
  Stereo extreme = clean;
  for (std::size_t i = 0; i < extreme.left.size(); i += 50)
    extreme.left[i] = extreme.right[i] = std::numeric_limits<float>::max();

  // A copy, since the shared table must not grow for the other tests. The added rows push level
  // up: 24 dB is a gain of about 15.8, which takes the largest float out of range unless the
  // processor limits its result.
  std::vector<Kind> all = kinds();
  all.push_back({"eq_boost", EqParams{.low_db = 24, .mid_db = 24, .high_db = 24}, typeid(EqProcessor)});
  all.push_back({"eq_flat", EqParams{}, typeid(EqProcessor)});  // no section to run
  all.push_back({"width_wide", WidthParams{.width = 4}, typeid(WidthProcessor)});
  all.push_back({"saturate_hot", SaturateParams{.output_db = 24, .mix = 0}, typeid(SaturateProcessor)});
  for (const Kind& kind : all) {
    const Stereo out = testing::processed(kind.effect, bad);
    const Stereo expected = testing::processed(kind.effect, zeroed);
    // NaN is not equal to itself, so this also fails if both outputs contain one at the same
    // frame.
    EXPECT_EQ(out.left, expected.left) << kind.name;
    EXPECT_EQ(out.right, expected.right) << kind.name;
    const Stereo hot = testing::processed(kind.effect, extreme);
    for (std::size_t i = 0; i < hot.left.size(); ++i)
      ASSERT_TRUE(std::isfinite(hot.left[i]) && std::isfinite(hot.right[i])) << kind.name << ", frame " << i;
  }
}

TEST(Builder, OnlyTheCompressorListensToTheKey) {
  const Stereo input = testing::noise(4800, 0.9);
  const Stereo key = testing::noise(4800, 1.0, 5);
  for (const Kind& kind : kinds()) {
    const bool is_compressor = std::holds_alternative<CompressorParams>(kind.effect);
    Stereo keyed = input;
    build_insert_processor(kind.effect, 48000, 120)
        ->process_keyed(keyed.left, keyed.right, key.left, key.right);
    // Run as one block of 4800, just like the keyed call, so the key is the only difference
    // between the two.
    const Stereo plain = testing::processed(kind.effect, input, 48000, 120, 4800);
    if (is_compressor)
      EXPECT_NE(keyed.left, plain.left) << kind.name;
    else
      EXPECT_EQ(keyed.left, plain.left) << kind.name;
  }
}

// The left slice has 600 frames and the right 400. A processor that works on both channels
// together must stop at 400 and leave the left channel's last 200 frames as they were. The
// equaliser and the saturator are not held to this.
TEST(Builder, FramesBeyondTheShorterSliceAreLeftAlone) {
  for (const Kind& kind : kinds()) {
    const bool whole_slices = std::holds_alternative<EqParams>(kind.effect) ||
                              std::holds_alternative<SaturateParams>(kind.effect);
    if (whole_slices) continue;
    const Stereo input = testing::noise(600, 0.9);
    Stereo signal = input;
    build_insert_processor(kind.effect, 48000, 120)
        ->process(signal.left, std::span(signal.right).first(400));
    EXPECT_TRUE(std::equal(signal.left.begin() + 400, signal.left.end(),
                           input.left.begin() + 400))
        << kind.name;
  }
}

// Settings a hostile or damaged session could carry.
std::vector<Effect> hostile_effects() {
  // Values are positional, filling the fields in order. The 1e300 entries are finite, so a plain
  // finiteness check lets them through, yet as decibels they would become an infinite gain unless
  // clamped. Failures are reported by index in this list, so its order is what identifies an
  // entry.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {
      EqParams{nan, nan, nan, nan, nan, nan, nan, nan, nan},
      EqParams{inf, -inf, inf, inf, -inf, inf, inf, inf, inf},
      EqParams{.low_db = 1e300, .mid_db = -1e300, .mid_q = 1e-300, .high_db = 1e300},
      CompressorParams{nan, nan, nan, nan, nan, nan, nan, {}},
      CompressorParams{-inf, inf, inf, -inf, inf, inf, -inf, {"x"}},
      CompressorParams{.threshold_db = -1e300, .ratio = 1e300, .knee_db = 1e300,
                       .makeup_db = 1e300},
      SaturateParams{nan, nan, nan},
      SaturateParams{1e300, 1e300, 1},
      DelayParams{nan, nan, nan, nan, nan, true},
      DelayParams{inf, inf, inf, inf, inf, false},
      DelayParams{.beats = 1e300, .feedback = 1e300, .damp_hz = -1e300},
      ReverbParams{nan, nan, nan, nan, nan},
      ReverbParams{inf, -inf, inf, inf, inf},
      ReverbParams{.predelay_ms = 1e300},
      WidthParams{nan, nan},
      WidthParams{-inf, inf},
      LimiterParams{nan, nan, nan, nan},
      LimiterParams{inf, inf, inf, inf},
      LimiterParams{.ceiling_db = -1e300, .release_ms = 1e300, .lookahead_ms = 1e300,
                    .input_db = 1e300},
      ClipParams{nan, nan, nan},
      ClipParams{inf, -inf, inf},
      ClipParams{1e300, -1e300, -1e300},
  };
}

TEST(Builder, HostileSettingsStayBoundedAndFinite) {
  // 128 MiB, the ceiling for a single processor at any of these rates and tempos.
  constexpr std::size_t kMaxBytes = std::size_t{128} << 20;
  const Stereo input = testing::noise(2048, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::uint32_t rate : {0u, 1u, 48000u, 4000000000u}) {
    for (double tempo : {nan, 0.0, -1.0, 1e-300, 120.0}) {
      const std::vector<Effect> effects = hostile_effects();
      for (std::size_t k = 0; k < effects.size(); ++k) {
        Stereo signal = input;
        // Taken after the signal is copied, so the copy does not count against the processor.
        const std::size_t before = heap_in_use();
        auto processor = build_insert_processor(effects[k], rate, tempo);
        testing::run_blocks(*processor, signal, 512);
        // Measured while the processor is still alive. The min keeps the unsigned subtraction from
        // wrapping if the heap has shrunk since: the result is then 0.
        const std::size_t held = heap_in_use() - std::min(before, heap_in_use());
        EXPECT_LT(held, kMaxBytes)
            << "effect " << k << " at " << rate << " Hz, tempo " << tempo;
        for (std::size_t i = 0; i < signal.left.size(); ++i)
          ASSERT_TRUE(std::isfinite(signal.left[i]) && std::isfinite(signal.right[i]))
              << "effect " << k << " at " << rate << " Hz, tempo " << tempo << ", frame " << i;
      }
    }
  }
}

TEST(Builder, NonFiniteSettingsTakeTheirDefaults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Long enough to pass the default delay's first echo, which falls at frame 18000 (0.75 beats at
  // 120 BPM).
  const Stereo input = testing::noise(30000, 0.8);
  struct Case {
    Effect hostile;
    Effect fallback;
  };
  const Case cases[] = {
      {EqParams{nan, nan, nan, nan, nan, nan, nan, nan, nan}, EqParams{}},
      {CompressorParams{nan, nan, nan, nan, nan, nan, nan, {}}, CompressorParams{}},
      {DelayParams{nan, nan, nan, nan, nan, true}, DelayParams{}},
      {ReverbParams{nan, nan, nan, nan, nan}, ReverbParams{}},
      {LimiterParams{nan, nan, nan, nan}, LimiterParams{}},
      {ClipParams{nan, nan, nan}, ClipParams{}},
      {SaturateParams{nan, nan, nan}, SaturateParams{}},
      {WidthParams{nan, nan}, WidthParams{}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testing::processed(c.hostile, input).left, testing::processed(c.fallback, input).left)
        << c.fallback.index();
}

// Absurd times stop at 60 s for the delay and at 1 s for the pre-delay and the lookahead. The last
// case shows a further bound: one second at that rate would be 4000000000 frames, but the
// lookahead stays at 768000.
TEST(Builder, LongSettingsAreBounded) {
  EXPECT_EQ(DelayProcessor({.time_ms = 1e9}, 48000, 120).length(), 60u * 48000);
  EXPECT_EQ(ReverbProcessor({.predelay_ms = 1e9}, 48000).predelay_frames(), 48000u);
  EXPECT_EQ(LimiterProcessor({.lookahead_ms = 1e9}, 48000).state().lookahead, 48000u);
  EXPECT_EQ(LimiterProcessor({.lookahead_ms = 1e9}, 4000000000u).state().lookahead, 768000u);
}

}  // namespace
}  // namespace sorvani::dsp
