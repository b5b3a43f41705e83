// The render's other doors: the in-memory session render other features
// take their audio from, the render job that adds margins and the report,
// and the pruning of older revisions.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daw/render/project_render.h"
#include "daw/render/prune.h"
#include "daw/render/render_job.h"
#include "daw/render/session_render.h"
#include "render_fixture.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::render::test {
namespace {

namespace stdfs = std::filesystem;
using testing::TempFolder;

// Both tracks run into one bus with a delay and a reverb, and track a has a compressor as well.
// The output of these effects depends on what they heard earlier, which makes this session a real
// test of rendering from the middle.
Session two_track_session(const TempFolder& dir) {
  const auto a = make_stem(dir, "a", 1.5, 2, {"sine", "200-900", "vol", "0.3"});
  // The noise is made once, as a stem, and the session hands the same stem to every render, so
  // randomness cannot make two renders differ.
  const auto b = make_stem(dir, "b", 1.0, 1, {"pinknoise", "vol", "0.2"});
  Session session = empty_session();
  session.tail_seconds = 0.5;
  Track ta = stem_track("a", a, 0, "bus");
  ta.strip.inserts = {Insert{CompressorParams{}}};
  session.tracks = {ta, stem_track("b", b, 20000, "bus")};
  Bus bus{"bus", "Bus", "", Strip{}};
  bus.strip.inserts = {Insert{DelayParams{}}, Insert{ReverbParams{}}};
  session.buses = {bus};
  return session;
}

// The session render hears exactly what the project render writes: the
// whole song, and any stretch of it given a pre-roll back to the start.
TEST(SessionRender, MatchesTheMasterOfTheProjectRender) {
  TempFolder dir;
  const Session session = two_track_session(dir);
  auto report = render_project(session, dir / "out", BounceKeep::master, nullptr);
  ASSERT_TRUE(report) << report.error().message;
  const std::vector<float> master = read_wav_floats(dir, dir / "out" / "master.wav");
  const std::uint64_t length = report.value().frames;

  struct Stretch {
    std::uint64_t from, to;
  };
  // The whole song, a stretch from its middle, and its last 100 frames, where the half-second tail
  // is set to ring out.
  for (const Stretch s : {Stretch{0, length}, Stretch{30000, 70000}, Stretch{length - 100, length}}) {
    SCOPED_TRACE(std::to_string(s.from) + ".." + std::to_string(s.to));
    // The last argument is the pre-roll in frames. Set equal to `from`, it starts the work at
    // frame 0, so the compressor, delay and reverb reach `from` in the state they have in the full
    // render. With less, their earlier input would be missing and the samples could differ.
    const RenderOutput out = render_session(session, s.from, s.to, s.from);
    // The samples are interleaved stereo, two floats to a frame: frames 30000 to 70000 are floats
    // 60000 to 140000.
    const std::vector<float> expected(master.begin() + 2 * s.from, master.begin() + 2 * s.to);
    EXPECT_LT(max_difference(out.samples, expected), 1e-6);
  }
}

TEST(RenderJob, LeavesTheReportTheSessionCopyAndMargins) {
  TempFolder dir;
  const Session session = two_track_session(dir);
  const stdfs::path project = dir / "project";
  // The two targets for `master` contradict each other, a peak of at most -3 and one of at least
  // 0, so one render yields a margin met and a margin missed. `nobody` matches no track or bus of
  // the session and so ends up unbound.
  testing::write_text(project / "keltra" / "mix.klx",
                      "construct master from track(a) {\n"
                      "  target { peak <= -3#0.5 }\n"
                      "  target { peak >= 0#0.5 }\n"
                      "}\n"
                      "construct nobody from track(a) {\n"
                      "  target { crest >= 1#1 }\n"
                      "}\n");
  // The last component of the job's folder, "r0001", is what the report gives as its revision.
  RenderJob job{session, project / "bounces" / "r0001", project, BounceKeep::master};
  auto report = run_render_job(job, nullptr);
  ASSERT_TRUE(report) << report.error().message;

  // Read back from disk rather than taken from the returned report, which shows that the file was
  // written and parses.
  auto stored = json::read_json_text<RenderReport>(testing::read_text(job.folder / "render.json"));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored.value().revision, "r0001");
  EXPECT_EQ(stored.value().frames, report.value().frames);
  auto copy = json::read_json_text<Session>(testing::read_text(job.folder / "session.json"));
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(copy.value().tracks.size(), 2u);

  std::vector<std::string> states;
  for (const Margin& margin : report.value().margins) states.push_back(margin.construct + " " + margin.state);
  // Margins come in the order of the file's targets. The sign goes with the state, as checked
  // below: above 0 inside, below 0 outside.
  EXPECT_EQ(states, (std::vector<std::string>{"master inside", "master outside", "nobody unbound"}));
  ASSERT_FALSE(report.value().margins.empty());
  EXPECT_GT(report.value().margins[0].margin, 0.0);
  EXPECT_LT(report.value().margins[1].margin, 0.0);
}

// A report that cannot be saved fails the render instead of leaving a
// revision that looks finished.
TEST(RenderJob, AReportThatCannotBeWrittenFailsTheRender) {
  TempFolder dir;
  const Session session = two_track_session(dir);
  RenderJob job{session, dir / "project" / "bounces" / "r0001", dir / "project", BounceKeep::master};
  // Puts a folder where the report file has to go. As it holds another folder, it cannot be
  // removed as an empty one either.
  stdfs::create_directories(job.folder / "render.json" / "in-the-way");
  auto report = run_render_job(job, nullptr);
  ASSERT_FALSE(report);
  // The path in the message is relative to the project folder, not the full path of the temporary
  // folder.
  EXPECT_EQ(report.error().one_line(),
            "bounces/r0001/render.json: Is a directory (os error 21); a folder has that name: move "
            "it away, then try again");
}

TEST(PruneBounces, KeepsAudioOfTheNewestRevisionsByNumber) {
  TempFolder dir;
  const stdfs::path bounces = dir / "bounces";
  // Ten revisions where names sort differently from numbers.
  const std::vector<std::string> revisions = {"r0001", "r0002", "r0003", "r0004", "r0005",
                                              "r0006", "r0007", "r9998", "r9999", "r10000"};
  // Every revision gets two audio files and two JSON files; only the audio is up for pruning.
  for (const std::string& r : revisions) {
    for (const char* file : {"master.wav", "bus-a.wav", "render.json", "frames.json"}) {
      testing::write_text(bounces / r / file, "x");
    }
  }
  // Not named as a revision, so its audio must survive although it lies among the bounces.
  testing::write_text(bounces / "notes" / "master.wav", "not a revision");
  prune_bounces(dir.path());

  struct Expect {
    std::string revision;
    bool master, bus;
  };
  // The rows sit on either side of both cut-offs. The eight newest, r0003 to r0007 and r9998 to
  // r10000, keep their master; the two newest also keep their bus audio. Sorted as text, r10000
  // would come before r9998 and lose its bus file.
  for (const Expect& e : std::vector<Expect>{{"r10000", true, true}, {"r9999", true, true},
                                             {"r9998", true, false}, {"r0003", true, false},
                                             {"r0002", false, false}, {"r0001", false, false}}) {
    SCOPED_TRACE(e.revision);
    EXPECT_EQ(stdfs::exists(bounces / e.revision / "master.wav"), e.master);
    EXPECT_EQ(stdfs::exists(bounces / e.revision / "bus-a.wav"), e.bus);
    EXPECT_TRUE(stdfs::exists(bounces / e.revision / "render.json"));
    EXPECT_TRUE(stdfs::exists(bounces / e.revision / "frames.json"));
  }
  EXPECT_TRUE(stdfs::exists(bounces / "notes" / "master.wav"));
}

}  // namespace
}  // namespace sorvani::render::test
