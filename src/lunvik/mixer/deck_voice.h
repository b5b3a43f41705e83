#pragma once
// A deck's voice as one of the studio's block readers, so the render's
// graph plays it as it plays a track's file: the deck's segments at their
// rates (loops with a crossfaded seam, 3 ms fades at cut edges), and its
// effects run over that (deck_effects.h), before the deck's strip.
//
// The voice is made in chunks of kChunkFrames counted from render index 0
// (set frame `origin`), the last one ending where the reader ends: an
// effect's parameter changes land on chunk edges, so the chunks, not the
// blocks a reader is asked for, fix the samples.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error/error.h"

#include "daw/audio/block_reader.h"
#include "lang/mix/plan.h"
#include "lunvik/mixer/deck_effects.h"
#include "lunvik/mixer/mixer.h"

namespace sorvani::mixer {

// Where a deck plays in one render: its voice's render indices start at
// set frame `origin`, and `frames` of them are read.
struct DeckRun {
  double sample_rate = 0;
  double tempo = 0;
  double origin = 0;
  std::uint64_t frames = 0;
};

// A track's frames as one voice reads them: from memory, or from the
// track's decoded audio through two windows read as they are needed (a
// loop's seam reads two places at once). The same samples either way.
class TrackFrames {
 public:
  explicit TrackFrames(TrackAudio track) : track_(track) {}

  // The track's frame at fractional frame x, as `interpolated_frame` gives
  // it; silence once a read has failed.
  StereoFrame at(double x);
  // The first failed read, if any.
  const Status& failure() const { return failure_; }

 private:
  struct Window {
    std::uint64_t first = 0;
    std::vector<float> samples;  // interleaved
    std::uint64_t last_used = 0;
  };
  const Window* covering(std::uint64_t lo, std::uint64_t hi);

  TrackAudio track_;
  Window windows_[2];
  std::uint64_t uses_ = 0;
  Status failure_;
};

class DeckVoice final : public audio::BlockReader {
 public:
  // The deck is only read, and must outlive the reader; so must the track.
  DeckVoice(const mix::PlanDeck& deck, TrackAudio track, const DeckRun& run);

  std::uint32_t sample_rate() const override { return static_cast<std::uint32_t>(run_.sample_rate); }
  std::size_t channels() const override { return 2; }
  std::optional<std::uint64_t> total_frames() const override { return run_.frames; }

  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override;
  // Forward only: the chunks between are made (an effect must hear them);
  // a seek back fails and leaves the reader where it stood.
  Status seek(std::uint64_t frame) override;

 private:
  void render_next_chunk();
  void update_candidates(double t0, double t1);

  const mix::PlanDeck* plan_;
  TrackFrames track_;
  double track_rate_;
  DeckRun run_;
  std::vector<mix::Segment> segments_;  // sorted by `from`
  // The segments that may cover the chunk being made, in sorted order:
  // those begun before its end that have not ended before its start.
  std::vector<std::size_t> candidates_;
  std::size_t entered_ = 0;  // segments_[0, entered_) have begun
  DeckEffects effects_;
  float left_[kChunkFrames] = {};
  float right_[kChunkFrames] = {};
  std::uint64_t chunk_start_ = 0;  // render index of the chunk held
  std::size_t chunk_frames_ = 0;
  std::uint64_t position_ = 0;  // next frame a read delivers
};

// Whether the deck can make a sound in the run: a segment or an effect (with
// its 4 s of ring-out) reaches into it, judged as the voice itself judges
// them chunk by chunk. A deck that cannot is silent throughout and changes
// nothing: a render leaves it out.
bool deck_sounds(const mix::PlanDeck& deck, const DeckRun& run);

}  // namespace sorvani::mixer
