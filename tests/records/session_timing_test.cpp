// A track's clips in time order and the session's length: what plans,
// renders, tags and the example match take as the song's extent.

#include "records/session_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "records/session.h"

namespace sorvani {
namespace {

// Leaves the offset and clips at their defaults, so the track stands for its whole file until a
// test sets them.
Track timing_track(const std::string& id, std::uint64_t frames) {
  Track track;
  track.id = id;
  track.name = id;
  track.file = "/stems/" + id + ".wav";
  track.frames = frames;
  track.channels = 2;
  return track;
}

TEST(TrackClipsSorted, WholeFileWithoutClipsAndStableOrderWithThem) {
  Track track = timing_track("kick", 96000);
  track.offset = 4800;
  // With no clips stored, the result is one made-up clip: it starts at the track's offset, reads
  // from source 0 and lasts all 96000 frames.
  auto whole = track_clips_sorted(track);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].start, 4800u);
  EXPECT_EQ(whole[0].source, 0u);
  EXPECT_EQ(whole[0].length, 96000u);

  // Clips are given as start, source, length. The sources 1, 2, 3 act as labels: sorting the
  // starts 9600, 0, 9600 must yield 2, 1, 3, which an unstable sort could turn into 2, 3, 1.
  track.clips = {{9600, 1, 10}, {0, 2, 10}, {9600, 3, 10}};
  auto sorted = track_clips_sorted(track);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].source, 2u);
  EXPECT_EQ(sorted[1].source, 1u);  // equal starts keep their stored order
  EXPECT_EQ(sorted[2].source, 3u);
  EXPECT_EQ(track.clips[0].source, 1u);  // the stored list is untouched
}

TEST(SessionLength, ClipEndsPlusTail) {
  struct Case {
    const char* what;
    std::uint32_t rate;
    double tail;
    bool with_tracks;
    std::uint64_t expected;
  };
  // Track b ends last, at 100000 + 50000 = 150000 frames, and a 4 second tail at 48000 adds
  // 192000, giving 342000. Without tracks, 2.5 × 44100 = 110250. The 1e300 tail must be limited
  // before conversion, since casting an out-of-range double to an integer is undefined.
  const Case cases[] = {
      {"latest clip end plus 4 s", 48000, 4.0, true, 342000},
      {"negative tail counts as none", 48000, -1.0, true, 150000},
      {"not-a-number tail counts as none", 48000, std::nan(""), true, 150000},
      {"no tracks: the tail alone", 44100, 2.5, false, 110250},
      {"huge tail saturates", 48000, 1e300, true, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    Session session;
    session.sample_rate = c.rate;
    session.tail_seconds = c.tail;
    if (c.with_tracks) {
      Track a = timing_track("a", 48000);
      a.clips = {{0, 0, 96000}};
      Track b = timing_track("b", 50000);
      b.offset = 100000;  // no clips: the whole file from its offset
      session.tracks = {a, b};
    }
    EXPECT_EQ(session_length_frames(session), c.expected) << c.what;
  }
}

TEST(SessionLength, ClipEndPastTheLargestFrameSaturates) {
  Session session;
  session.sample_rate = 48000;
  session.tracks = {timing_track("kick", 48000)};
  // Start plus length passes 2^64 here and would wrap round to 94, making a very long session look
  // almost empty. The default tail comes on top and must not wrap the result either.
  session.tracks[0].clips = {{std::numeric_limits<std::uint64_t>::max() - 5, 0, 100}};
  EXPECT_EQ(session_length_frames(session), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace sorvani
