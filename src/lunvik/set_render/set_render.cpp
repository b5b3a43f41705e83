#include "lunvik/set_render/set_render.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "daw/audio/block_crew.h"
#include "lunvik/live/set_folder.h"

namespace sorvani::set_render {
namespace {

constexpr const char* kRangeMessage =
    "give from_bar and to_bar (to after from, from at least 1), or neither for the whole set";

std::string first_error(const CheckReport& report) {
  for (const Diagnostic& d : report.diagnostics) {
    if (d.severity == Severity::error)
      return "line " + std::to_string(d.line) + ": " + d.message;
  }
  return "";
}

struct FrameRange {
  double start = 0;
  double end = std::numeric_limits<double>::infinity();
};

Result<FrameRange> frame_range(const mix::MixPlan& plan, std::optional<double> from_bar,
                               std::optional<double> to_bar) {
  if (!from_bar && !to_bar) return FrameRange{};
  // Comparisons with NaN are false, so a bar that is not a number fails here.
  if (from_bar && to_bar && *from_bar >= 1 && *to_bar > *from_bar)
    return FrameRange{(*from_bar - 1) * plan.bar_frames, (*to_bar - 1) * plan.bar_frames};
  return fail(ErrorKind::refused, kRangeMessage);
}

// What the mixer would run: up to 4 s past the set's length, or the end
// asked for when that comes first.
Status check_render_length(const mix::MixPlan& plan, const FrameRange& range) {
  const double rate = static_cast<double>(plan.sample_rate);
  double end = std::min(range.end, plan.length + 4.0 * rate);
  if (std::isnan(plan.length + 4.0 * rate)) end = range.end;
  const double frames = end - std::max(range.start, 0.0);
  const double longest = std::min(kLongestRenderSeconds * rate, kLongestRenderFrames);
  if (std::isfinite(frames) && frames <= longest) return {};
  return fail(ErrorKind::refused,
              "a render is at most 3 hours of the set, and at most what one WAV file holds; "
              "give from_bar and to_bar for a part of it");
}

}  // namespace

Result<RenderedSet> render_checked_set(const mix::SetCheck& check, const SetFile& set,
                                       const TrackAudioSource& audio,
                                       std::optional<double> from_bar,
                                       std::optional<double> to_bar,
                                       const mixer::SampleSink& sink) {
  if (!check.plan)
    return fail(ErrorKind::refused, "the set does not check, so it cannot be rendered: " +
                                        first_error(check.report));
  const mix::MixPlan& plan = *check.plan;
  if (plan.decks.empty()) return fail(ErrorKind::refused, "the set has no deck playing anything yet");

  // Only the tracks a deck plays are fetched; the others stay empty.
  std::vector<std::shared_ptr<const audio::CachedAudio>> held(set.tracks.size());
  std::vector<mixer::TrackAudio> tracks(set.tracks.size(), mixer::TrackAudio{{}, set.sample_rate});
  for (std::size_t i = 0; i < set.tracks.size(); ++i) {
    bool played = false;
    for (const mix::PlanDeck& deck : plan.decks) played = played || deck.track_id == set.tracks[i].id;
    if (!played) continue;
    auto decoded = audio(set.tracks[i]);
    if (!decoded) {
      Error error = std::move(decoded).error();
      error.kind = ErrorKind::refused;  // the set cannot be rendered as it stands
      return error;
    }
    held[i] = *decoded;
    tracks[i] = {{}, held[i]->sample_rate(), held[i].get()};
  }

  auto range = frame_range(plan, from_bar, to_bar);
  if (!range) return std::move(range).error();
  if (auto length = check_render_length(plan, *range); !length) return std::move(length).error();

  auto mixed = mixer::mix_timeline(plan, tracks, range->start, range->end, sink, audio::crew_size());
  if (!mixed) return std::move(mixed).error();
  return RenderedSet{plan, range->start, mixed->frames, mixed->peak};
}

Result<RenderedSet> render_set(const live::OpenSet& open, std::string_view mix_text,
                               std::optional<double> from_bar, std::optional<double> to_bar,
                               const mixer::SampleSink& sink) {
  const mix::SetCheck check = live::check_set_folder(open, mix_text);
  const TrackAudioSource audio = [&open](const SetTrack& track) {
    return live::cached_track_audio(open, track);
  };
  return render_checked_set(check, open.set, audio, from_bar, to_bar, sink);
}

}  // namespace sorvani::set_render
