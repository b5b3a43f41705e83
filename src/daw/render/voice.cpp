/*
 * Plans which clip edges fade and renders a voice block by block: clear the buffers, read each
 * overlapping clip from the stream, fade its cut edges, then run the chain and the alignment delay
 * in place. Fades are worked out from session frames, so one that a block boundary splits carries
 * on in the next block. The stream, the chain and the delay line keep state between calls, so
 * blocks follow each other in time order.
 */
#include "daw/render/voice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "daw/render/frame_math.h"
#include "records/session.h"
#include "records/session_timing.h"

namespace sorvani::render {
namespace {

constexpr std::uint64_t kMaxFrame = std::numeric_limits<std::uint64_t>::max();

// Seamless: the next clip continues this one both on the timeline and in
// the file, so the join needs no fade.
bool seamless(const Clip& before, const Clip& after) {
  return before.start + before.length == after.start &&
         before.source + before.length == after.source;
}

// Fades the cut edges of the clip's part [x0, x1) written at `at` in the
// voice's buffers.
void declick(Voice& voice, const ClipSpan& clip, std::uint64_t x0, std::uint64_t x1,
             std::size_t at) {
  if (!clip.fade_in && !clip.fade_out) return;
  // At most half the clip, so the two fades do not overlap, and at least 1, so span can divide: a
  // 10-frame clip with fade_frames 64 fades over 5.
  const std::uint64_t j = std::max<std::uint64_t>(1, std::min(voice.fade_frames, clip.length / 2));
  const std::uint64_t clip_end = clip.start + clip.length;
  const float span = static_cast<float>(j);
  for (std::uint64_t x = x0; x < x1; ++x) {
    float gain = 1.0f;
    if (clip.fade_in && x < clip.start + j) {
      // With j = 4 the first frames get 0, 0.25, 0.5 and 0.75.
      gain = std::min(1.0f, static_cast<float>(x - clip.start) / span);
    }
    if (clip.fade_out && x + j > clip_end) {
      // With j = 4 the last three frames get 0.75, 0.5 and 0.25.
      gain = std::min(gain, static_cast<float>(clip_end - x) / span);
    }
    if (gain < 1.0f) {
      const std::size_t i = at + static_cast<std::size_t>(x - x0);
      voice.left[i] *= gain;
      voice.right[i] *= gain;
    }
  }
}

}  // namespace

std::uint64_t tail_frames(const Session& session) {
  const double tail = static_cast<double>(session.sample_rate) * std::max(session.tail_seconds, 0.0);
  // Written this way round, the test also turns a tail that is not a number into 0.
  if (!(tail > 0.0)) return 0;
  // Casting a double of 2^64 or more to 64 bits is undefined, so the limit is tested before the
  // cast.
  if (tail >= 18446744073709551615.0) return kMaxFrame;
  return static_cast<std::uint64_t>(tail);
}

std::vector<ClipSpan> plan_clips(const Track& track) {
  const std::vector<Clip> clips = track_clips_sorted(track);
  std::vector<ClipSpan> plan;
  plan.reserve(clips.size());
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Clip& clip = clips[i];
    ClipSpan span{clip.start, clip.source, clip.length, false, false};
    span.fade_in = clip.source != 0 && (i == 0 || !seamless(clips[i - 1], clip));
    span.fade_out = saturating_add(clip.source, clip.length) < track.frames &&
                    (i + 1 == clips.size() || !seamless(clip, clips[i + 1]));
    plan.push_back(span);
  }
  return plan;
}

bool render_voice_block(Voice& voice, std::uint64_t start, std::size_t n) {
  const std::uint64_t end = saturating_add(start, n);
  if (!voice.chain.enabled || voice.first_start >= end || start >= voice.end_with_tail) return false;
  std::fill_n(voice.left.begin(), n, 0.0f);
  std::fill_n(voice.right.begin(), n, 0.0f);
  std::span<float> left(voice.left.data(), n);
  std::span<float> right(voice.right.data(), n);
  const bool has_processors = !voice.chain.processors.empty();
  if (!voice.stream) {
    if (!has_processors) return false;
    process_strip(voice.chain, left, right, start, nullptr);
    delay_block(voice.alignment, voice.left.data(), voice.right.data(), n);
    return true;
  }
  bool overlapped = false;
  TrackStream& stream = *voice.stream;
  for (const ClipSpan& clip : voice.plan) {
    const std::uint64_t x0 = std::max(clip.start, start);
    const std::uint64_t x1 = std::min(end, saturating_add(clip.start, clip.length));
    if (x0 >= x1) continue;
    overlapped = true;
    const std::uint64_t from = saturating_add(x0 - clip.start, clip.source);
    if (from != stream.position()) (void)stream.seek(from);
    const std::size_t at = static_cast<std::size_t>(x0 - start);
    // The read overwrites the buffers, so where clips overlap the later one in the plan is heard.
    stream.read(voice.left.data() + at, voice.right.data() + at, static_cast<std::size_t>(x1 - x0));
    declick(voice, clip, x0, x1, at);
  }
  // Processors and the delay line may still hold sound from earlier blocks, so without a clip only
  // a voice with neither is skipped.
  if (!overlapped && !has_processors && voice.alignment.left.empty()) return false;
  process_strip(voice.chain, left, right, start, nullptr);
  delay_block(voice.alignment, voice.left.data(), voice.right.data(), n);
  return true;
}

}  // namespace sorvani::render
