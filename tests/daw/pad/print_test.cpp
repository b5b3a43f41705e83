/*
 * Checks how a print is laid into a track. The print is fitted to the track's channels, a new file
 * is written that joins it with what the clips still play around it, and the track is pointed at
 * that file with a new clip list. The old file is left alone and the earlier track state goes into
 * the history. The tests set up the track in the fixture's session, print, and then compare file,
 * clips and history entry, or the message and the untouched session when the print is refused.
 * Quoting of ids and reading a span back are tested here as well.
 */
#include "daw/pad/print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/fs/fs.h"
#include "daw/pad/audio_file.h"
#include "daw/pad/history.h"
#include "pad_fixture.h"
#include "support/shown_paths.h"
#include "support/text_cases.h"

namespace sorvani::pad {
namespace {

using testing::PadProject;
using testing::ramp;

// On a read failure the check reports the error and an empty list comes back, so the caller's
// comparison fails instead of crashing.
std::vector<float> samples_of(const std::string& path) {
  auto audio = read_wav_floats(path);
  EXPECT_TRUE(audio.ok()) << (audio ? "" : audio.error().message);
  return audio ? audio.value().samples : std::vector<float>{};
}

// One case: offset and clips are the track before the print, start and print the request, file and
// new_clips the expected result. A clip is {start, source, length} in frames, where start counts
// on the session's timeline and source within the file.
struct Layout {
  const char* name;
  std::uint64_t offset;
  std::vector<Clip> clips;
  std::uint64_t start;
  std::vector<float> print;
  std::vector<float> file;  // the new file's samples
  std::vector<Clip> new_clips;
};

// Old file: 0.01 .. 0.10 (ten mono frames). Print values are negative.
TEST(PrintIntoTrack, KeepsWhatTheClipsPlayAroundThePrint) {
  // Where two kept pieces do not touch on the timeline, the new file holds one silent frame
  // between them, however long the gap: with the old file at 20 and the print at 0 to 2, the 18
  // empty frames cost one zero and the old audio sits at source 3. In the split case the clip
  // plays source 0 from frame 2, so frame 4 is source 2: .03 is replaced, and the rest resumes at
  // frame 5 from source 3.
  const Layout layouts[] = {
      {"in the middle of a track without clips", 0, {}, 4, {-1, -2, -3},
       {.01f, .02f, .03f, .04f, -1, -2, -3, .08f, .09f, .10f},
       {{0, 0, 4}, {4, 4, 3}, {7, 7, 3}}},
      {"before a file that starts later", 20, {}, 0, {-1, -2},
       {-1, -2, 0, .01f, .02f, .03f, .04f, .05f, .06f, .07f, .08f, .09f, .10f},
       {{0, 0, 2}, {20, 3, 10}}},
      {"over a whole clip, which goes", 0, {{0, 0, 3}, {5, 5, 2}}, 5, {-1, -2},
       {.01f, .02f, .03f, 0, -1, -2}, {{0, 0, 3}, {5, 4, 2}}},
      {"in a gap between two clips", 0, {{0, 0, 2}, {10, 5, 2}}, 4, {-1, -2},
       {.01f, .02f, 0, -1, -2, 0, .06f, .07f}, {{0, 0, 2}, {4, 3, 2}, {10, 6, 2}}},
      {"inside one clip, which splits", 0, {{2, 0, 8}}, 4, {-1},
       {.01f, .02f, -1, .04f, .05f, .06f, .07f, .08f}, {{2, 0, 2}, {4, 2, 1}, {5, 3, 5}}},
      {"past the end of the file's clips", 0, {}, 12, {-1},
       {.01f, .02f, .03f, .04f, .05f, .06f, .07f, .08f, .09f, .10f, 0, -1},
       {{0, 0, 10}, {12, 11, 1}}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    PadProject p;
    p.track().offset = layout.offset;
    p.track().clips = layout.clips;
    auto printed = p.print(PrintRequest{"bass", layout.start, 1, layout.print, ""});
    ASSERT_TRUE(printed.ok()) << printed.error().message;
    const Track& track = p.track();
    // Compared exactly: old frames are copied as they are, and the print lands without a fade, at
    // full value from its first frame.
    EXPECT_EQ(samples_of(track.file), layout.file);
    ASSERT_EQ(track.clips.size(), layout.new_clips.size());
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
      EXPECT_EQ(track.clips[i].start, layout.new_clips[i].start) << i;
      EXPECT_EQ(track.clips[i].source, layout.new_clips[i].source) << i;
      EXPECT_EQ(track.clips[i].length, layout.new_clips[i].length) << i;
    }
    // The clips now carry timeline positions themselves, so an old offset such as 20 ends up in a
    // clip's start.
    EXPECT_EQ(track.offset, 0u);
    EXPECT_EQ(track.frames, layout.file.size());
    EXPECT_EQ(printed.value().clips, layout.new_clips.size());
    EXPECT_EQ(printed.value().span, FrameSpan(layout.start, layout.start + layout.print.size()));
  }
}

TEST(PrintIntoTrack, FitsThePrintToTheTracksChannels) {
  struct Case {
    const char* name;
    std::uint16_t track_channels;
    std::uint32_t print_channels;
    std::vector<float> print;
    std::vector<float> landed;
  };
  // Samples are interleaved by frame. Stereo into mono averages each pair: (0.2 + 0.4) / 2 = 0.3
  // and (-1 + 0) / 2 = -0.5. The four-channel print is a single frame, of which 3 and 4 are
  // dropped.
  const Case cases[] = {
      {"stereo into mono: the mean", 1, 2, {0.2f, 0.4f, -1, 0}, {0.3f, -0.5f}},
      {"mono into stereo: both sides", 2, 1, {0.2f, -0.4f}, {0.2f, 0.2f, -0.4f, -0.4f}},
      {"four channels into stereo: the first two", 2, 4, {1, 2, 3, 4}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadProject p(std::vector<float>(4 * c.track_channels, 0.5f), c.track_channels);
    auto printed = p.print(PrintRequest{"bass", 0, c.print_channels, c.print, ""});
    ASSERT_TRUE(printed.ok()) << printed.error().message;
    const std::vector<float> file = samples_of(p.track().file);
    ASSERT_GE(file.size(), c.landed.size());
    // Only the start is compared; after the print the file goes on with the old 0.5 samples.
    EXPECT_EQ(std::vector<float>(file.begin(), file.begin() + c.landed.size()), c.landed);
    EXPECT_EQ(p.track().channels, c.track_channels);
  }
}

TEST(PrintIntoTrack, RefusesBadPrintsWithoutWritingAnything) {
  struct Case {
    const char* name;
    std::string track;
    std::uint32_t channels;
    std::vector<float> print;
    std::uint32_t file_rate;
    std::string message;  // "<file>" stands for the track's file
  };
  const float nan = std::nanf("");
  // The session runs at 10 Hz, so 120 s is 1200 frames and 1201 is one too many. One sample for
  // two channels makes no whole frame, so that case fails on its span and not as an empty print.
  const Case cases[] = {
      {"unknown track", "lead\nbass", 1, {1}, 10, "no track \"lead\\nbass\""},
      {"no samples", "bass", 1, {}, 10, "the print is empty"},
      {"no channels", "bass", 0, {1}, 10, "the print is empty"},
      {"less than a frame", "bass", 2, {1}, 10, "the span is empty"},
      {"longer than 120 s", "bass", 1, std::vector<float>(1201, 0.1f), 10,
       "the pad works on at most 120 s at a time"},
      {"not a number", "bass", 1, {0.1f, nan}, 10, "the print holds samples that are not numbers"},
      {"infinite", "bass", 1, {INFINITY}, 10, "the print holds samples that are not numbers"},
      {"file at another rate", "bass", 1, {0.1f}, 11, "<file>: 11 Hz in a 10 Hz session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadProject p(ramp(10), 1, 10, c.file_rate);
    const Session before = p.session;
    auto printed = p.print(PrintRequest{c.track, 0, c.channels, c.print, ""});
    ASSERT_FALSE(printed.ok());
    std::string expected = c.message;
    // The file lies in a temporary folder, so its path is known only while the test runs.
    if (expected.rfind("<file>", 0) == 0) expected.replace(0, 6, p.track().file);
    EXPECT_EQ(printed.error().message, expected);
    // Refusal has to come before the pad folder is made, so not even an empty one is left.
    EXPECT_FALSE(std::filesystem::exists(pad_folder(p.dir.path())));
    EXPECT_EQ(write_json_compact(p.session), write_json_compact(before));
  }
}

TEST(PrintIntoTrack, ExactlyTheLongestPrintPasses) {
  // At 10 Hz, 1200 frames are exactly 120 s, which is still allowed.
  PadProject p(ramp(10), 1, 10);
  EXPECT_TRUE(p.print(PrintRequest{"bass", 0, 1, std::vector<float>(1200, 0.1f), ""}).ok());
}

// A print into the track "bass", or the track of the case's "track id";
// "track file": the track's file below the project folder ("<dir>" in the
// text). refused: what the print tells.
SORVANI_TEXT_CASES(PrintIntoTrackRefused, "tests/daw/pad/cases/print_refused",
                   [](const sorvani::testing::TextCase& c) {
                     PadProject p;
                     // Changed in the session only, after the fixture wrote bass.wav, so a case
                     // can use an id or path the fixture would not create.
                     if (c.find("track id")) p.track().id = c.lines("track id").at(0);
                     if (c.find("track file")) {
                       p.track().file = (p.dir.path() / c.lines("track file").at(0)).string();
                     }
                     auto printed = p.print(PrintRequest{p.track().id, 0, 1, {0.5f}, ""});
                     // A print that goes through shows as "printed", so a case that expects a
                     // refusal fails with a readable difference.
                     const std::string told = printed.ok() ? "printed" : printed.error().message;
                     return sorvani::testing::Outputs{
                         {"refused", sorvani::testing::shown_with(told, p.dir.path(), "<dir>") + "\n"}};
                   });

TEST(PrintIntoTrack, NumbersFilesPerTrackAndNeverOverwritesOne) {
  PadProject p;
  p.add_track("drums", ramp(10), 1, 48000);
  const Path pad = pad_folder(p.dir.path());
  auto print = [&](const char* id) {
    auto printed = p.print(PrintRequest{id, 0, 1, {-0.8f, 0.5f}, ""});
    EXPECT_TRUE(printed.ok());
    return printed ? Path(printed.value().file).filename().string() : std::string();
  };
  EXPECT_EQ(print("bass"), "bass.print-001.wav");
  EXPECT_EQ(print("bass"), "bass.print-002.wav");
  EXPECT_EQ(print("drums"), "drums.print-001.wav");
  // The producer removed the first print by hand: two names are left, and
  // the third is taken, so the next free one is used.
  std::filesystem::remove(pad / "bass.print-001.wav");
  const std::string second_before = *fs::read_file(pad / "bass.print-002.wav");
  // Number 001 is free again but is not reused; the count goes on past 002.
  EXPECT_EQ(print("bass"), "bass.print-003.wav");
  EXPECT_EQ(print("bass"), "bass.print-004.wav");
  EXPECT_EQ(*fs::read_file(pad / "bass.print-002.wav"), second_before);
}

TEST(PrintIntoTrack, ReportsThePeakAndRecordsTheTrackAsItWas) {
  PadProject p;
  p.track().clips = {{0, 0, 10}};
  // A copy, not a reference, since the print rewrites the track in place.
  const Track before = p.track();
  auto printed = p.print(PrintRequest{"bass", 3, 1, {0.5f, -0.8f}, "take one"});
  ASSERT_TRUE(printed.ok());
  // The peak is the largest absolute value, so -0.8 wins over 0.5.
  EXPECT_EQ(printed.value().peak, 0.8f);
  const std::vector<HistoryEntry> history = read_history(p.dir.path());
  ASSERT_EQ(history.size(), 1u);
  const HistoryEntry& entry = history[0];
  EXPECT_EQ(entry.track, "bass");
  EXPECT_EQ(entry.span, FrameSpan(3, 5));
  EXPECT_EQ(entry.file, p.track().file);
  EXPECT_EQ(entry.note, "take one");
  EXPECT_GT(entry.unix_seconds, 1700000000u);
  EXPECT_EQ(entry.before.file, before.file);
  EXPECT_EQ(entry.before.frames, before.frames);
  EXPECT_EQ(entry.before.channels, before.channels);
  ASSERT_EQ(entry.before.clips.size(), 1u);
  EXPECT_EQ(entry.before.clips[0].length, 10u);
}

TEST(QuotedId, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(quoted_id("bass"), "\"bass\"");
  EXPECT_EQ(quoted_id("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The length of 8 is given because the text ends in a zero byte, which a plain literal would cut
  // off.
  EXPECT_EQ(quoted_id(std::string("t\tr\rn\nz\0", 8)), "\"t\\tr\\rn\\nz\\0\"");
  // Escaping goes by code point, not by byte: c2 85 is the UTF-8 form of the control character
  // U+0085 and becomes one escape, while é is printable and stays.
  EXPECT_EQ(quoted_id("\x1b[x\x7f\xc2\x85é"), "\"\\u{1b}[x\\u{7f}\\u{85}é\"");
}

TEST(ReadTrackSpan, SumsOverlapsAndLeavesGapsSilent) {
  PadProject p(ramp(10), 1);
  // The clips overlap on frames 2 and 3. The first plays .01 to .04 from frame 0, the second .06
  // to .08 from frame 2, so frame 2 is .03 + .06, frame 4 is .08 alone, and frames 5 to 7 are
  // silent.
  p.track().clips = {{0, 0, 4}, {2, 5, 3}};
  auto span = read_track_span(p.track(), 1, 8);
  ASSERT_TRUE(span.ok());
  EXPECT_EQ(span.value(), (std::vector<float>{.02f, .03f + .06f, .04f + .07f, .08f, 0, 0, 0}));
  // A span wholly past the clips is no error; it reads as silence of the full length.
  auto past = read_track_span(p.track(), 100, 104);
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(past.value(), std::vector<float>(4, 0.0f));
}

}  // namespace
}  // namespace sorvani::pad
