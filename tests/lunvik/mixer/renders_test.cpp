// The live mixer's output held to the bit: each case builds a plan that
// exercises one corner of the mixer (loops and seams, control ramps and
// kills, filter sweeps, effects with their events and tails, pre-rolls,
// windows that end inside a block or on its edge, tracks at another rate,
// samples that are not finite, decks that never play) and its digest of
// the delivered samples is kept in the case file. Any change meant to
// leave the sound alone (a faster loop, another engine underneath) leaves
// these as they are, on 1, 2 and 8 threads alike.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "keltra-dsp/src/ops.h"
#include "lunvik/mixer/mixer.h"
#include "mixer_fixture.h"
#include "support/text_cases.h"

namespace sorvani::mixer {
namespace {

using namespace sorvani::mixer::testing;
// Serves as an open end for windows and effects, negated as the decibel value of a killed band,
// and as a broken sample.
constexpr double kForever = std::numeric_limits<double>::infinity();
// Beats a minute. A bar of four beats is 240 / 174 s, about 66206.9 frames at 48000, so bar lines
// fall between whole frames.
constexpr double kTempo = 174;

// A drum-and-lead loop: a decaying low sine on every beat, noise hats and
// a lead tone whose pitch and phase differ per track.
std::vector<float> groove(double seconds, std::uint32_t rate, double lead_hz, double level,
                          std::uint32_t seed) {
  const std::size_t frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> s(frames * 2);
  std::uint32_t noise = seed;
  for (std::size_t i = 0; i < frames; ++i) {
    // Unsigned arithmetic wraps by definition, so the same seed gives the same noise everywhere,
    // as the digests require.
    noise = noise * 1664525u + 1013904223u;
    const double t = double(i) / rate;
    // The fmod restarts the decay on each beat while the sine's phase runs on. By the end of a
    // beat the envelope has fallen to about 0.06.
    const double kick =
        std::sin(2 * std::numbers::pi * 55 * t) * std::exp(-8 * std::fmod(t, 60.0 / kTempo));
    // The top 24 bits become a value from 0 up to 1, then noise between -0.05 and 0.05.
    const double hat = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.1;
    const double lead = 0.2 * std::sin(2 * std::numbers::pi * lead_hz * t + seed);
    s[2 * i] = float(level * (0.3 * kick + hat + lead));
    // The hat is inverted on the right, so the channels differ and a swap of the two would change
    // the digest.
    s[2 * i + 1] = float(level * (0.3 * kick - hat + lead));
  }
  return s;
}

// Entry i of both vectors describes one track, so they must grow together. Plans name a track by
// this index.
struct Tracks {
  std::vector<std::vector<float>> samples;
  std::vector<std::uint32_t> rates;
  std::vector<TrackAudio> audio() const {
    std::vector<TrackAudio> out;
    for (std::size_t i = 0; i < samples.size(); ++i) out.push_back({samples[i], rates[i]});
    return out;
  }
};

// Made once, on the first call, and shared by all cases. The order is part of the cases: plans
// refer to tracks 0 to 3 by number, so inserting one in the middle would change what they play.
const Tracks& tracks() {
  static const Tracks made = [] {
    Tracks t;
    t.samples.push_back(groove(12, 48000, 440, 1.0, 1));
    t.rates.push_back(48000);
    t.samples.push_back(groove(10, 44100, 330, 0.8, 7));
    t.rates.push_back(44100);
    t.samples.push_back(groove(4, 48000, 220, 3.0, 11));  // loud: the limiter works
    t.rates.push_back(48000);
    std::vector<float> broken = groove(6, 48000, 550, 1.0, 3);
    // Ten frames of NaN on both channels, starting 2 s in; the infinity that follows is a single
    // left sample at 2.5 s.
    for (std::size_t k = 2 * 96000; k < 2 * 96010; ++k) broken[k] = std::nanf("");
    broken[2 * 120000] = kForever;
    t.samples.push_back(std::move(broken));
    t.rates.push_back(48000);
    return t;
  }();
  return made;
}

// One stage, holding the operator's initial parameter values. The lookup is dereferenced at once,
// so the name has to be one the library knows.
mix::DeckEffect effect_of(const char* op, double from, double to) {
  mix::DeckEffect effect;
  effect.label = op;
  effect.stages.push_back(kdsp::initial_param_values(*kdsp::find_operator_spec(op)));
  effect.from = from;
  effect.to = to;
  return effect;
}

// Here from and to are frames, while start and end are the values at those frames. Cases that pass
// the same frame twice ask for a jump instead of a ramp.
mix::ControlEvent ramp(const char* control, double from, double to, double start, double end,
                       std::size_t order) {
  return {control, from, to, start, end, order, 1};
}

// Played, held in a one-bar loop, released seamlessly: every 16 bars.
mix::PlanDeck performing_deck(std::size_t d, std::size_t track, double seconds,
                              std::uint32_t rate) {
  mix::PlanDeck deck = deck_of(track, {});
  deck.id = "d" + std::to_string(d);
  const double bar = 240.0 / kTempo * rate;
  const double end = seconds * rate;
  // Deck 0 runs at 0.96 and deck 7 at 1.03; only deck 4 plays at exactly 1.
  const double speed = 1.0 + 0.01 * (double(d) - 4);
  double pos = 0.5 * double(d);
  // Each pass lays out four bars: two played, one looped, one released. Only the start of a pass
  // is checked against the end, so even a plan of 0.2 s gets a whole pass of segments.
  for (double at = 0; at < end; at += 4 * bar) {
    mix::Segment play{at, at + 2 * bar, pos, speed, std::nullopt, false};
    // Positions are in seconds of the track, so frames of the set are divided by the rate and
    // scaled by the speed.
    pos += 2 * bar / rate * speed;
    // The loop is a quarter of a bar, so the held bar goes round four times and ends back at its
    // start. That is why pos does not move here and the release begins at the same position.
    mix::Segment hold{at + 2 * bar, at + 3 * bar, pos, speed, mix::Loop{pos, bar / 4 / rate * speed},
                      true};
    mix::Segment release{at + 3 * bar, at + 4 * bar, pos, speed, std::nullopt, true};
    pos += bar / rate * speed;
    deck.segments.insert(deck.segments.end(), {play, hold, release});
  }
  std::size_t order = 0;
  static const char* kBands[] = {"low", "mid", "high"};
  for (double at = 0; at < end; at += 2 * bar) {
    // The killed band moves on every two bars and starts elsewhere on each deck: deck 1 begins
    // with mid, then high, then low.
    const char* band = kBands[(std::size_t(at / bar) / 2 + d) % 3];
    // The band falls from 0 dB to silence over one bar and climbs back over the next.
    deck.controls.push_back(ramp(band, at, at + bar, 0, -kForever, order++));
    deck.controls.push_back(ramp(band, at + bar, at + 2 * bar, -kForever, 0, order++));
    // Even decks sweep from 1 and odd ones from -1, so both filter directions are heard together.
    // Each sweep ends at rest and the next jumps back out.
    deck.controls.push_back(ramp("filter", at, at + 2 * bar, d % 2 ? -1.0 : 1.0, 0, order++));
    deck.controls.push_back(ramp("gain", at, at, -3.0 * double(d % 3), -3.0 * double(d % 3), order++));
  }
  static const char* kEffects[] = {"filter", "delay", "reverb", "flanger",
                                   "repeat", "slice", "crush",  "ring"};
  // With eight decks each effect is used once. It covers the middle half of the plan, which leaves
  // room for its tail to be rendered.
  deck.effects.push_back(effect_of(kEffects[d % 8], 0.25 * end, 0.75 * end));
  return deck;
}

mix::MixPlan eight_decks(double seconds) {
  mix::MixPlan plan = plan_of(48000, seconds * 48000, {});
  plan.tempo = kTempo;
  plan.bar_frames = 240.0 / kTempo * 48000;
  // Tracks 0 to 2 are shared among the decks; track 3, with its broken samples, is kept out. The
  // 48000 is the set's rate and is passed even for the 44100 track.
  for (std::size_t d = 0; d < 8; ++d) plan.decks.push_back(performing_deck(d, d % 3, seconds, 48000));
  return plan;
}

// The defaults render a plan from its start with no bound on the end.
struct Render {
  mix::MixPlan plan;
  double start = 0;
  double end = kForever;
};

using Builder = std::function<Render()>;

// Keys must match the case names exactly, as the lookup is by name. Holding functions rather than
// plans means a plan is built only when its case runs.
const std::map<std::string, Builder>& builders() {
  static const std::map<std::string, Builder> made = {
      {"eight decks, every control and effect", [] { return Render{eight_decks(14)}; }},
      {"a window with a pre-roll, fractional at both ends",
       [] { return Render{eight_decks(14), 7.3 * 48000 + 0.25, 11.1 * 48000 + 0.5}; }},
      {"a start past the end renders one frame", [] { return Render{eight_decks(3), 1e9, kForever}; }},
      {"a window that ends on a block's edge",
       [] {
         // N = E - P + L = 65536: two whole blocks and no partial one.
         return Render{eight_decks(3), 0, 65536.0 - 240.0};
       }},
      {"a window shorter than one block", [] { return Render{eight_decks(0.2), 0, 20000}; }},
      {"loud decks into the limiter",
       [] {
         mix::MixPlan plan = plan_of(48000, 3 * 48000, {});
         // The three copies of the loud track are offset by 1000 frames in the set and 0.1 s in
         // the track, so they do not simply add up as one signal.
         for (std::size_t d = 0; d < 3; ++d) {
           mix::PlanDeck deck = deck_of(2, {whole_segment(1000.0 * d, 3 * 48000, 0.1 * d)});
           deck.controls.push_back(ramp("gain", 0, 48000, -20, 6, 0));
           deck.controls.push_back(ramp("low", 60000, 90000, 6, -kForever, 1));
           plan.decks.push_back(deck);
         }
         return Render{plan};
       }},
      {"a 44100 set playing 48000 and 44100 tracks pitched, filters held wet",
       [] {
         mix::MixPlan plan = plan_of(44100, 6 * 44100, {});
         // Each set frame advances this deck by 48000 / 44100 * 1.03, about 1.121 track frames.
         // The other deck's track matches the set's rate and steps by 0.97 alone.
         mix::PlanDeck a = deck_of(0, {whole_segment(0, 6 * 44100, 1.5, 1.03)});
         a.controls.push_back(ramp("filter", 0, 0, -0.6, -0.6, 0));
         mix::PlanDeck b = deck_of(1, {whole_segment(500, 6 * 44100, 0.25, 0.97)});
         b.controls.push_back(ramp("filter", 0, 0, 0.4, 0.4, 0));
         // A jump from 0.4 to 0.02, close to rest but not at it, so the filter still has a nonzero
         // setting.
         b.controls.push_back(ramp("filter", 3 * 44100, 3 * 44100, 0.02, 0.02, 1));
         plan.decks = {a, b};
         return Render{plan};
       }},
      {"samples that are not finite, the filter dry and then swept",
       [] {
         mix::MixPlan plan = plan_of(48000, 5 * 48000, {});
         mix::PlanDeck a = deck_of(3, {whole_segment(0, 5 * 48000)});
         // The broken samples lie at 2 s and 2.5 s, before this sweep leaves zero at 3.5 s.
         a.controls.push_back(ramp("filter", 3.5 * 48000, 4 * 48000, 0, -0.7, 0));
         mix::PlanDeck b = deck_of(0, {whole_segment(0, 5 * 48000, 2)});
         plan.decks = {a, b};
         return Render{plan};
       }},
      {"decks that never play, one without its track, one starting late",
       [] {
         mix::MixPlan plan = plan_of(48000, 6 * 48000, {});
         mix::PlanDeck idle = deck_of(1, {});
         idle.controls.push_back(ramp("filter", 0, 48000, 0, 0.8, 0));
         // There are four tracks, so index 9 has no audio behind it.
         mix::PlanDeck missing = deck_of(9, {whole_segment(0, 6 * 48000)});
         mix::PlanDeck late = deck_of(0, {whole_segment(4.5 * 48000, 6 * 48000, 3)});
         // This sweep is over at 2 s, well before the deck's only segment starts at 4.5 s.
         late.controls.push_back(ramp("filter", 0, 2 * 48000, -0.5, 0.5, 0));
         mix::PlanDeck early = deck_of(1, {whole_segment(0, 0.5 * 48000)});
         plan.decks = {idle, missing, late, early};
         return Render{plan};
       }},
      {"filters swept back to rest, then creeping the last of the way there",
       [] {
         mix::MixPlan plan = plan_of(48000, 12 * 48000, {});
         mix::PlanDeck a = deck_of(0, {whole_segment(0, 12 * 48000)});
         a.controls.push_back(ramp("filter", 0, 2 * 48000, -1, 0, 0));
         // Rest is reached in two ways on this deck: by the two-second ramp above, then by a jump
         // from 0.3 to 0 after half a second.
         a.controls.push_back(ramp("filter", 6 * 48000, 6 * 48000, 0.3, 0.3, 1));
         a.controls.push_back(ramp("filter", 6.5 * 48000, 6.5 * 48000, 0, 0, 2));
         mix::PlanDeck b = deck_of(1, {whole_segment(0, 12 * 48000, 1)});
         b.controls.push_back(ramp("filter", 1000, 1000, 0.9, 0.9, 0));
         b.controls.push_back(ramp("filter", 48000, 1.5 * 48000, 0.9, 0, 1));
         plan.decks = {a, b};
         return Render{plan};
       }},
      {"effects with events, a zero-length span and one from the pre-roll",
       [] {
         mix::MixPlan plan = plan_of(48000, 10 * 48000, {});
         mix::PlanDeck deck = deck_of(0, {whole_segment(0, 10 * 48000)});
         mix::DeckEffect swept = effect_of("filter", 1 * 48000, 8 * 48000);
         // Looked up by name so that the events still aim at the cutoff if the operator's
         // parameters are reordered.
         const std::size_t cutoff = kdsp::param_index(*swept.stages[0].spec, "cutoff");
         // Twenty cutoff steps, 12000 frames apart from frame 7 to 228007, raise the value from
         // 200 to 7800.
         for (std::uint64_t k = 0; k < 20; ++k)
           swept.events.push_back({k * 12000 + 7, 0, cutoff, 200.0 + 400.0 * double(k)});
         deck.effects.push_back(swept);
         deck.effects.push_back(effect_of("ring", 5 * 48000 + 1000, 5 * 48000 + 1000));
         // The delay opens at 2 s, before the window starts just after 3 s, so its state at the
         // first delivered frame depends on sound that is not delivered.
         deck.effects.push_back(effect_of("delay", 2 * 48000, 4 * 48000));
         deck.effects.push_back(effect_of("crush", 9 * 48000, kForever));
         plan.decks = {deck};
         return Render{plan, 3 * 48000 + 17, kForever};
       }},
  };
  return made;
}

// 64-bit FNV-1a over the delivered samples' bits.
std::uint64_t digest(const std::vector<float>& samples) {
  // Bits are hashed rather than values, so even 0.0 and -0.0 give different digests.
  std::uint64_t h = 14695981039346656037ull;
  for (const float x : samples) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    // Bytes are taken by shifting, lowest first, so the digest does not depend on the machine's
    // byte order.
    for (int shift = 0; shift < 32; shift += 8) {
      h ^= (bits >> shift) & 0xff;
      h *= 1099511628211ull;
    }
  }
  return h;
}

std::string described(const Rendered& r) {
  char peak[32];
  // Nine significant digits are enough to tell any two floats apart, so the peak is as strict as
  // the digest.
  std::snprintf(peak, sizeof peak, "%.9g", double(r.result.peak));
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(digest(r.samples)));
  // Frames and sink calls are included, so a change in how the output is cut up shows even when
  // the samples agree.
  return "frames " + std::to_string(r.result.frames) + "\npeak " + peak + "\nsink calls " +
         std::to_string(r.calls) + "\nsamples " + hash + "\n";
}

}  // namespace

SORVANI_TEXT_CASES(MixerRenders, "tests/lunvik/mixer/cases/renders",
                   [](const sorvani::testing::TextCase& c) {
                     const auto found = builders().find(c.name());
                     // A case file without a builder fails by name and returns no outputs, rather
                     // than dereferencing the end of the map.
                     if (found == builders().end()) {
                       ADD_FAILURE() << "no plan is built for " << c.name();
                       return sorvani::testing::Outputs{};
                     }
                     const Render render_case = found->second();
                     const std::vector<TrackAudio> audio = tracks().audio();
                     // The single-threaded render is the reference, and it alone is returned for
                     // comparison with the case file.
                     const std::string alone = described(
                         render(render_case.plan, audio, render_case.start, render_case.end, 1));
                     // The decks of each block shared out to workers sum the same.
                     for (const std::size_t threads : {2u, 8u}) {
                       // The whole description is compared, so the threads must agree on peak,
                       // frame count and sink calls as well as on the samples.
                       EXPECT_EQ(described(render(render_case.plan, audio, render_case.start,
                                                  render_case.end, threads)),
                                 alone)
                           << threads << " threads";
                     }
                     return sorvani::testing::Outputs{{"render", alone}};
                   });

}  // namespace sorvani::mixer
