#pragma once
// Rendering a live set: its mix program checked against the set, the audio
// of every track a deck plays fetched (decoded once, shared), an optional
// bar range turned into set frames, and the live mixer run over it into a
// caller's sink. No file or network work of its own: the bounce writes the
// result to a WAV, the chunk route keeps it in memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "daw/audio/cached_audio.h"
#include "lang/mix/checker.h"
#include "lunvik/mixer/mixer.h"
#include "records/live_set.h"

namespace sorvani::live {
struct OpenSet;
}

namespace sorvani::set_render {

// The longest stretch of a set one render runs: a render that large is
// already hours of work, and a set whose length is not a number would
// otherwise render without end. Nor does a render run past what one
// 2-channel float WAV file holds (4 GiB of samples: 3.1 hours at 48 kHz,
// 1.5 at 96 kHz), so a bounce never fails only at its end.
inline constexpr double kLongestRenderSeconds = 3 * 3600;
inline constexpr double kLongestRenderFrames = 536870000;

struct RenderedSet {
  mix::MixPlan timeline;  // the plan that was rendered
  double start = 0;       // first set frame asked for, not floored
  std::uint64_t frames = 0;
  float peak = 0.0f;
};

// A track's decoded audio, from the set's shared cache.
using TrackAudioSource =
    std::function<Result<std::shared_ptr<const audio::CachedAudio>>(const SetTrack& track)>;

// Renders an already checked set. Every failure is `refused` (the set
// cannot be rendered as asked), and none delivers anything to the sink:
//   - the check holds no plan: "the set does not check, so it cannot be
//     rendered: line N: <first error>";
//   - no deck: "the set has no deck playing anything yet";
//   - a deck's track that does not decode: the decoder's message;
//   - a bad bar range (one bar alone, from below 1, to not after from);
//   - a stretch that is not finite or longer than the two ceilings above.
Result<RenderedSet> render_checked_set(const mix::SetCheck& check, const SetFile& set,
                                       const TrackAudioSource& audio,
                                       std::optional<double> from_bar,
                                       std::optional<double> to_bar,
                                       const mixer::SampleSink& sink);

// The open set's render: `mix_text` (normally its set.mix) checked with the
// set's folder, its tracks from the set's shared cache, then as above.
// Needs shared access to the set for the whole run; long work.
Result<RenderedSet> render_set(const live::OpenSet& open, std::string_view mix_text,
                               std::optional<double> from_bar, std::optional<double> to_bar,
                               const mixer::SampleSink& sink);

}  // namespace sorvani::set_render
