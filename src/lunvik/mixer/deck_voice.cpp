#include "lunvik/mixer/deck_voice.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "daw/audio/cached_audio.h"

namespace sorvani::mixer {
namespace {

constexpr double kFadeSeconds = 0.003;
constexpr double kEffectTailSeconds = 4.0;

// Frames of a track's file a window holds; a little is kept before the
// frame that made it be read, for readers that step back a few frames.
constexpr std::uint64_t kWindowFrames = 1 << 14;
constexpr std::uint64_t kWindowLead = 64;

using StereoSample = StereoFrame;

std::int64_t frame_index(double x) {
  const double f = std::floor(x);
  if (f != f) return 0;
  if (f >= 9223372036854775808.0) return INT64_MAX;
  if (f < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(f);
}

StereoSample track_frame(TrackFrames& track, double x) { return track.at(x); }

// The segment playing at t: the last candidate in sorted order covering it.
std::ptrdiff_t segment_at(const std::vector<mix::Segment>& segments,
                          const std::vector<std::size_t>& candidates, double t) {
  for (std::size_t k = candidates.size(); k-- > 0;) {
    const mix::Segment& s = segments[candidates[k]];
    if (s.from <= t && t < s.to) return static_cast<std::ptrdiff_t>(candidates[k]);
  }
  return -1;
}

// The frame of a looped segment at track second q.
StereoSample looped_frame(TrackFrames& track, double rate, const mix::Segment& seg, double q) {
  const double a = seg.looped->start;
  const double w_len = seg.looped->length;
  double w = std::fmod(q - a, w_len);
  if (w < 0) w += w_len;
  w += a;
  const double cross = std::min(seg.rate * kFadeSeconds, w_len * 0.25);
  const double seam = a + w_len - cross;
  if (q >= seam && w > seam) {
    // Near the loop's end the audio just before the loop start fades in;
    // it continues into the loop start at the wrap, so the seam is smooth.
    const double k = (w - seam) / cross;
    const StereoSample end = track_frame(track, w * rate);
    const StereoSample before = track_frame(track, (w - w_len) * rate);
    return {static_cast<float>((1 - k) * end.left + k * before.left),
            static_cast<float>((1 - k) * end.right + k * before.right)};
  }
  return track_frame(track, w * rate);
}

// One voice frame of the deck at set time t (before effects).
StereoSample voice_frame(const std::vector<mix::Segment>& segments,
                         const std::vector<std::size_t>& candidates, TrackFrames& track,
                         double track_rate, double sr, double t) {
  const std::ptrdiff_t index = segment_at(segments, candidates, t);
  if (index < 0) return {};
  const mix::Segment& seg = segments[index];
  const double fade = kFadeSeconds * sr;
  double f = 1.0;
  if (!seg.seamless && t - seg.from < fade) f = (t - seg.from) / fade;
  const std::size_t next = static_cast<std::size_t>(index) + 1;
  const bool runs_on = next < segments.size() && segments[next].seamless &&
                       std::fabs(segments[next].from - seg.to) < 1.0;
  if (!runs_on && seg.to - t < fade) f *= std::max((seg.to - t) / fade, 0.0);
  const double q = (t - seg.from) / sr * seg.rate + seg.pos;
  const StereoSample frame = !seg.looped || !(seg.looped->length > 0)
                                 ? track_frame(track, q * track_rate)
                                 : looped_frame(track, track_rate, seg, q);
  const float gain = static_cast<float>(f);
  return {frame.left * gain, frame.right * gain};
}

}  // namespace

StereoFrame TrackFrames::at(double x) {
  if (track_.file == nullptr) return interpolated_frame(track_.samples, x);
  if (!failure_) return {};
  const std::int64_t i = frame_index(x);
  const auto frames = static_cast<std::int64_t>(track_.file->frames());
  // No frame of the track near x: silence, as interpolation outside gives.
  if (i < -2 || i > frames) return {};
  const auto lo = static_cast<std::uint64_t>(std::max<std::int64_t>(i - 1, 0));
  const auto hi = static_cast<std::uint64_t>(std::min<std::int64_t>(i + 3, frames));
  const Window* window = covering(lo, hi);
  if (window == nullptr) return {};
  // Every frame of the track the interpolation reads lies in the window, and
  // x less a whole number keeps its fraction exactly: the same samples.
  return interpolated_frame(window->samples, x - static_cast<double>(window->first));
}

const TrackFrames::Window* TrackFrames::covering(std::uint64_t lo, std::uint64_t hi) {
  ++uses_;
  for (Window& w : windows_) {
    if (!w.samples.empty() && w.first <= lo && hi <= w.first + w.samples.size() / 2) {
      w.last_used = uses_;
      return &w;
    }
  }
  Window& w = windows_[0].last_used <= windows_[1].last_used ? windows_[0] : windows_[1];
  w.first = lo > kWindowLead ? lo - kWindowLead : 0;
  const std::uint64_t n = std::min(kWindowFrames, track_.file->frames() - w.first);
  w.samples.resize(static_cast<std::size_t>(2 * n));
  w.last_used = uses_;
  if (Status read = track_.file->read(w.first, w.samples); !read) {
    failure_ = std::move(read);
    w.samples.clear();
    return nullptr;
  }
  return &w;
}

DeckVoice::DeckVoice(const mix::PlanDeck& deck, TrackAudio track, const DeckRun& run)
    : plan_(&deck),
      track_(track),
      track_rate_(static_cast<double>(track.sample_rate)),
      run_(run),
      segments_(deck.segments) {
  std::stable_sort(segments_.begin(), segments_.end(),
                   [](const mix::Segment& a, const mix::Segment& b) {
                     return std::strong_order(a.from, b.from) < 0;
                   });
  effects_ = make_deck_effects(deck);
}

// Segments are sorted by `from`, so those begun before t1 are a prefix that
// only grows, and one that has ended before t0 never plays again: the
// candidates are kept from chunk to chunk, in the same order as a scan of
// every segment would give them.
void DeckVoice::update_candidates(double t0, double t1) {
  std::erase_if(candidates_, [&](std::size_t i) { return !(segments_[i].to > t0); });
  // A `from` that is not a number sorts to an end and never plays.
  while (entered_ < segments_.size() && !(segments_[entered_].from >= t1)) {
    const mix::Segment& s = segments_[entered_];
    if (s.from < t1 && s.to > t0) candidates_.push_back(entered_);
    ++entered_;
  }
}

void DeckVoice::render_next_chunk() {
  const std::uint64_t c = chunk_start_ + chunk_frames_;
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, run_.frames - c));
  const double t0 = run_.origin + static_cast<double>(c);
  update_candidates(t0, t0 + static_cast<double>(m));
  if (candidates_.empty()) {
    std::fill_n(left_, m, 0.0f);
    std::fill_n(right_, m, 0.0f);
  } else {
    for (std::size_t i = 0; i < m; ++i) {
      const StereoSample s = voice_frame(segments_, candidates_, track_, track_rate_, run_.sample_rate,
                                         t0 + static_cast<double>(i));
      left_[i] = s.left;
      right_[i] = s.right;
    }
  }
  const EffectChunk chunk{plan_, t0, m, run_.sample_rate, run_.tempo};
  run_deck_effects(effects_, chunk, left_, right_);
  chunk_start_ = c;
  chunk_frames_ = m;
}

Result<std::size_t> DeckVoice::read(std::span<float* const> out, std::size_t frames) {
  std::size_t done = 0;
  while (done < frames && position_ < run_.frames) {
    if (position_ >= chunk_start_ + chunk_frames_) render_next_chunk();
    if (!track_.failure()) return Error(track_.failure().error());
    const std::size_t at = static_cast<std::size_t>(position_ - chunk_start_);
    const std::size_t n = std::min(frames - done, chunk_frames_ - at);
    std::copy_n(left_ + at, n, out[0] + done);
    std::copy_n(right_ + at, n, out[1] + done);
    done += n;
    position_ += n;
  }
  return done;
}

Status DeckVoice::seek(std::uint64_t frame) {
  if (frame < position_) return fail(ErrorKind::internal, "a deck's voice plays forward only");
  frame = std::min(frame, run_.frames);
  while (position_ < frame) {
    if (position_ >= chunk_start_ + chunk_frames_) render_next_chunk();
    position_ = std::min(frame, chunk_start_ + chunk_frames_);
  }
  return ok_status();
}

bool deck_sounds(const mix::PlanDeck& deck, const DeckRun& run) {
  const double end = run.origin + static_cast<double>(run.frames);
  for (const mix::Segment& s : deck.segments) {
    if (s.from < end && s.to > run.origin) return true;
  }
  const double tail = kEffectTailSeconds * run.sample_rate;
  for (const mix::DeckEffect& e : deck.effects) {
    // As the voice decides: not yet due, or its ring-out over, at any chunk.
    if (!(e.from >= end) && !(e.to + tail <= run.origin)) return true;
  }
  return false;
}

}  // namespace sorvani::mixer
