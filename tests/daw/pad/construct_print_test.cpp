/*
 * Parses small keltra programs, prints them through the fixture's project and checks where the
 * sound lands, what session and history hold afterwards, and which message a refusal gives. The
 * text becomes a construct in parse_construct; the fixture's print renders and saves it, so a test
 * reads the outcome from p.session and from the WAV on disk. The projects run at 100 Hz, which
 * keeps frame numbers easy to work out by hand. The crossfade is tested on plain sample buffers,
 * without a project.
 */
#include "daw/pad/construct_print.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "daw/pad/audio_file.h"
#include "daw/pad/history.h"
#include "pad_fixture.h"

namespace sorvani::pad {
namespace {

using testing::PadProject;

// Gives the text's first construct. The failure message is evaluated only when the check fails,
// which matters because std::get would throw on a parsed program. An empty construct then comes
// back, so no null pointer is followed.
keltra::KeltraConstruct parse_construct(const std::string& text) {
  const keltra::KeltraParse parsed = keltra::parse_keltra(text);
  const auto* program = std::get_if<keltra::KeltraProgram>(&parsed);
  EXPECT_TRUE(program) << std::get<Diagnostic>(parsed).message;
  return program && !program->constructs.empty() ? program->constructs.front() : keltra::KeltraConstruct{};
}

// A construct over `head` ("from track(bass) bars 1 to 2") with a quiet
// filter wide open, so the sound passes nearly unchanged.
keltra::KeltraConstruct open_filter(const std::string& head, const std::string& name = "lead") {
  keltra::KeltraConstruct construct =
      parse_construct("construct lead " + head + " {\n  stage f := filter(low, cutoff: 20000#10)\n}\n");
  construct.name = name;  // names the parser would not take, too
  return construct;
}

// A steady signal for a track at 100 Hz, where a bar at 120 BPM is 200
// frames.
std::vector<float> steady(std::size_t frames = 1000) { return std::vector<float>(frames, 0.25f); }

TEST(ConstructPrint, BarsBecomeTheSpan) {
  struct Case {
    const char* head;
    FrameSpan span;
  };
  // At 200 frames to a bar, bars A to B run from (A - 1) * 200 up to, not including, B * 200: 1 to
  // 4 gives 0 to 800, and 2 to 2 is one whole bar, 200 to 400.
  for (const Case& c : {Case{"from track(bass) bars 1 to 4", {0, 800}},
                       Case{"from track(bass) bars 2 to 2", {200, 400}}}) {
    SCOPED_TRACE(c.head);
    PadProject p(steady(), 1, 100);
    auto printed = p.print(open_filter(c.head));
    ASSERT_TRUE(printed.ok()) << printed.error().message;
    EXPECT_EQ(printed.value().span, c.span);
    EXPECT_EQ(printed.value().track, "bass");
    EXPECT_EQ(read_history(p.dir.path()).back().note, "keltra lead");
  }
}

TEST(ConstructPrint, RefusesWhatItCannotPrint) {
  struct Case {
    std::string program;
    std::string message;
  };
  // A bar lasts 2 s here, so bars 1 to 61 make 122 s, just over the limit.
  const Case cases[] = {
      {"construct c { stage f := filter(low) }", "`c` takes no input: write `from track(id)` to render it"},
      {"construct c from midi(m) bars 1 to 2 { stage f := filter(low) }",
       "`c` starts from a midi clip, which needs `species`; that does not render yet"},
      {"construct c from track(bass) { stage f := filter(low) }", "say which bars `c` renders: bars A to B"},
      {"construct c from track(bass) bars 3 to 2 { stage f := filter(low) }", "the span is empty"},
      {"construct c from track(bass) bars 1 to 61 { stage f := filter(low) }",
       "the pad works on at most 120 s at a time"},
      {"construct c from track(lead) bars 1 to 2 { stage f := filter(low) }",
       "`c` reads track \"lead\", which this session does not have"},
      {"construct c from track(bass) bars 1 to 2 { stage f := drive(amount: 1#0.1) }",
       "drive does not make sound yet; `c` cannot be rendered until it does"},
      {"construct c from track(bass) into track(keys) bars 1 to 2 { stage f := filter(low) }",
       "`c` prints into track \"keys\", which this session does not have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    PadProject p(steady(), 1, 100);
    const std::string before = write_json_compact(p.session);
    auto printed = p.print(parse_construct(c.program));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().message, c.message);
    EXPECT_EQ(write_json_compact(p.session), before);
  }
}

TEST(ConstructPrint, ExactlyTheLongestSpanPasses) {
  // 60 bars of 200 frames are 12000 frames, 120 s at 100 Hz: the limit itself is allowed.
  PadProject p(steady(12000), 1, 100);
  EXPECT_TRUE(p.print(open_filter("from track(bass) bars 1 to 60")).ok());
}

TEST(ConstructPrint, IntoNewMakesAFreshTrackAfterTheSource) {
  PadProject p(steady(1000), 1, 100);
  // These two occupy the first ids that "Lead Synth" would get, so the new track has to move on to
  // lead-synth-3.
  p.add_track("lead-synth", std::vector<float>(10, 0.1f), 1, 100);
  p.add_track("lead-synth-2", std::vector<float>(10, 0.1f), 1, 100);
  p.track().role = "bass";
  p.track().colour = "#123456";
  auto printed = p.print(open_filter("from track(bass) into new bars 2 to 3", "Lead Synth"));
  ASSERT_TRUE(printed.ok()) << printed.error().message;
  ASSERT_EQ(p.session.tracks.size(), 4u);
  // Index 1 is right behind bass, ahead of the two added tracks. The reference points into the
  // session's track list, which undo rewrites, so it is read only before that.
  const Track& made = p.session.tracks[1];
  EXPECT_EQ(made.id, "lead-synth-3");
  EXPECT_EQ(made.name, "Lead Synth");
  EXPECT_EQ(made.file, (p.dir.path() / "derived" / "keltra" / "lead-synth-3.wav").string());
  EXPECT_EQ(made.offset, 200u);
  EXPECT_EQ(made.frames, 400u);
  EXPECT_EQ(made.channels, 2);
  EXPECT_EQ(made.role, "bass");
  EXPECT_EQ(made.colour, "#123456");
  EXPECT_TRUE(made.clips.empty());
  EXPECT_EQ(printed.value().clips, 1u);

  // A mono source sounds the same on both sides; the edges fade in from
  // silence over a quarter of... here 5 ms at 100 Hz: one frame.
  auto audio = read_wav_floats(made.file);
  ASSERT_TRUE(audio.ok());
  // Samples are interleaved: 200 and 201 are the left and right of frame 100, well clear of the
  // fades.
  const std::vector<float>& s = audio.value().samples;
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_NEAR(s[200], 0.25f, 0.01f);
  EXPECT_EQ(s[200], s[201]);

  // Undoing it takes the track out again; the file stays, and the next
  // print does not write over it.
  ASSERT_TRUE(p.undo().ok());
  EXPECT_EQ(p.session.tracks.size(), 3u);
  auto again = p.print(open_filter("from track(bass) into new bars 2 to 3", "Lead Synth"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().track, "lead-synth-4");
}

TEST(CrossfadePrintEdges, FadesOverAQuarterOfAShortPrint) {
  std::vector<float> print(200, 1.0f);  // 100 stereo frames
  const std::vector<float> dry(200, 0.5f);
  crossfade_print_edges(print, &dry, 48000);
  EXPECT_EQ(print[0], 0.5f) << "the first frame is the track's own";
  EXPECT_EQ(print[199], 0.5f) << "and so is the last";
  // Frame n takes n / 25 of the print and the rest from the dry sound: 0.96 * 1 + 0.04 * 0.5 =
  // 0.98.
  EXPECT_FLOAT_EQ(print[2 * 24], 1.0f * (24.0f / 25) + 0.5f * (1 - 24.0f / 25));
  EXPECT_EQ(print[2 * 25], 1.0f) << "25 frames of fade: 2n / 8, not the 240 of 5 ms";
  std::vector<float> alone(200, 1.0f);
  crossfade_print_edges(alone, nullptr, 48000);
  EXPECT_EQ(alone[1], 0.0f);
}

TEST(ConstructPrint, SetLinesBeforeTheSpanApplyFromItsStart) {
  PadProject p(steady(4000), 1, 100);
  // Both set lines lie outside the printed bars, which are frames 1600 to 2400; bar 13 begins at
  // 2400. If the line at bar 1 were dropped for being early, the stage's own mix of 0 would hold
  // and frame 1700 would stay 0.25.
  const keltra::KeltraConstruct construct = parse_construct(
      "construct c from track(bass) bars 9 to 12 {\n"
      "  stage g := ring(frequency: 30#0.1, mix: 0#0.01)\n"
      "  set g.mix 1#0.01 at bar 1\n"
      "  set g.mix 0#0.01 at bar 13\n"
      "}\n");
  auto printed = p.print(construct);
  ASSERT_TRUE(printed.ok()) << printed.error().message;
  // The ring at full mix changes the steady input from the start.
  auto audio = read_wav_floats(p.track().file);
  ASSERT_TRUE(audio.ok());
  EXPECT_NE(audio.value().samples.at(1700), 0.25f);
}

}  // namespace
}  // namespace sorvani::pad
