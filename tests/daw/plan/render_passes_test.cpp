// The plan render over real files: what it writes is judged by soxi,
// ffprobe, sox stats, ffmpeg's ebur128 and Python's json, and the folder
// of a plan is replaced whole, one render at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "daw/plan/render_passes.h"
#include "daw/project/documents.h"
#include "plan_render_fixture.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::plan {
namespace {

namespace stdfs = std::filesystem;
using test::kPlanRate;

// Each test gets a new object of this class, and with it a new temporary folder and song, so no
// rendered file carries over from one test to the next. A test calls render with a plan's text and
// then looks under plans() at what was written. It may change song_.session first, since render
// copies the session as it stands at the call.
class PlanRender : public ::testing::Test {
 protected:
  // Compiles the text and runs the render to its end on the calling thread, giving the plan's JSON
  // or the error. A text with errors fails the test inside compiled and also comes back as an
  // Error, so the caller's own check stops there too. The song is only read here, which lets
  // several threads call this at once.
  Result<json::Value> render(const std::string& text) {
    std::optional<CompiledPlan> plan = test::compiled(song_, text);
    if (!plan) return Error("the plan has errors");
    PlanRenderJob job;
    job.plan = std::move(*plan);
    job.project = song_.project;
    job.session = song_.session;
    job.threads = 2;
    job.publish = [this](json::Value event) {
      // Renders started from several threads share this list, so each push takes the lock. The
      // list is not cleared between renders: a test that renders twice finds the events of both.
      std::lock_guard lock(events_mutex_);
      events_.push_back(json::write_value_compact(event));
    };
    return render_plan_passes(std::move(job));
  }

  stdfs::path plans() const { return song_.project / "bounces" / "plans"; }

  // The names in the plans folder, hidden ones included.
  std::set<std::string> plan_folder_names(const stdfs::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  testing::TempFolder folder_;
  // Built from folder_, so it must stay declared after it; members are initialised in the order of
  // their declaration.
  test::PlanSong song_ = test::make_plan_song(folder_);
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

TEST_F(PlanRender, PassFilesAreStereoFloatAtTheSessionRateAndExactlyTheirRange) {
  const auto plan = render(
      "plan lengths\n"
      "pass whole seconds\n  range 1 to 3\n"
      "pass fractions\n  range 1.5 to 4.25\n"
      "pass a cut frame\n  range 0.1 to 0.30001\n");
  ASSERT_TRUE(plan) << plan.error().message;
  struct Expected {
    const char* file;
    const char* frames;
  };
  // Frames are the length of the range times 48000: 2 s gives 96000 and 2.75 s gives 132000. The
  // third range ends at 0.30001 * 48000 = 14400.48, between two frames; from frame 4800 that
  // leaves 9600 whole ones.
  const Expected expected[] = {{"pass-1.wav", "96000"}, {"pass-2.wav", "132000"}, {"pass-3.wav", "9600"}};
  for (const Expected& e : expected) {
    const stdfs::path wav = plans() / "lengths" / e.file;
    SCOPED_TRACE(e.file);
    EXPECT_EQ(test::soxi(wav, "-c"), "2");
    EXPECT_EQ(test::soxi(wav, "-r"), "48000");
    EXPECT_EQ(test::soxi(wav, "-b"), "32");
    EXPECT_EQ(test::soxi(wav, "-e"), "Floating Point PCM");
    EXPECT_EQ(test::soxi(wav, "-s"), e.frames);
    const testing::ProgramOutput probe = testing::run_program_output(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_fmt,sample_rate,channels,duration_ts",
         "-of", "default=noprint_wrappers=1", wav.string()});
    // A wav stream's time base is one sample frame, so duration_ts must be the same count soxi
    // gave.
    EXPECT_EQ(probe.out, "codec_name=pcm_f32le\nsample_fmt=flt\nsample_rate=48000\nchannels=2\nduration_ts=" +
                             std::string(e.frames) + "\n");
  }
}

// Both passes cover the same range of the same song, so its own level cancels out and only the
// master gain is left in the difference. The tolerance is one step of the two decimals sox prints.
TEST_F(PlanRender, MasterGainMinusSixIsSixDecibelsBelowAsItIs) {
  const auto plan = render("plan gain\nrange 0.5 to 6\npass as it is\npass quieter\n  master: gain -6\n");
  ASSERT_TRUE(plan) << plan.error().message;
  const double as_it_is = test::sox_rms_db(plans() / "gain" / "pass-1.wav");
  const double quieter = test::sox_rms_db(plans() / "gain" / "pass-2.wav");
  EXPECT_NEAR(as_it_is - quieter, 6.0, 0.01) << as_it_is << " then " << quieter;
}

TEST_F(PlanRender, MutingEveryTrackGivesDigitalSilence) {
  const auto plan = render("plan silence\nrange 0 to 3\npass nothing\n  tone, noise: mute\n");
  ASSERT_TRUE(plan) << plan.error().message;
  const std::vector<float> samples = test::sox_samples(folder_, plans() / "silence" / "pass-1.wav");
  // Two channels of 3 s make 288000 samples. The size is asserted first because all_of is true of
  // an empty vector, which would pass for silence.
  ASSERT_EQ(samples.size(), 2u * 3 * kPlanRate);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
}

TEST_F(PlanRender, AWindowedMuteSilencesExactlyItsWindow) {
  const auto plan =
      render("plan gap\nrange 1 to 4\npass as it is\npass a gap\n  tone, noise: mute from 2 to 3\n");
  ASSERT_TRUE(plan) << plan.error().message;
  const stdfs::path wav = plans() / "gap" / "pass-2.wav";
  // The file starts at 1 s: the window is its second second.
  EXPECT_EQ(test::sox_peak_db(wav, {"1", "1"}), -std::numeric_limits<double>::infinity());
  // The seconds on either side of the window must still sound, otherwise a pass that was silent
  // throughout would get by.
  EXPECT_GT(test::sox_rms_db(wav, {"0", "1"}), -30.0);
  EXPECT_GT(test::sox_rms_db(wav, {"2", "1"}), -30.0);
  const std::vector<float> whole = test::sox_samples(folder_, plans() / "gap" / "pass-1.wav");
  const std::vector<float> gap = test::sox_samples(folder_, wav);
  ASSERT_EQ(gap.size(), 2u * 3 * kPlanRate);
  ASSERT_EQ(whole.size(), gap.size());
  // The mixer fades a mute in and out over 10 ms outside its window, so
  // that it does not click; beyond those fades the pass is the song.
  const std::size_t fade = kPlanRate / 100;
  for (std::size_t frame = 0; frame < gap.size() / 2; ++frame) {
    // The window from 2 to 3 s of the song is frames 48000 to 95999 of a file that starts at 1 s.
    const bool in_window = frame >= kPlanRate && frame < 2 * kPlanRate;
    // With a fade of 480 frames this holds from frame 47520 to 96479, the window included, which
    // is why in_window is tested first below. The frames of the fades themselves are not compared
    // with anything.
    const bool faded = frame + fade >= kPlanRate && frame < 2 * kPlanRate + fade;
    for (std::size_t side = 0; side < 2; ++side) {
      const std::size_t at = 2 * frame + side;
      if (in_window) {
        ASSERT_EQ(gap[at], 0.0f) << "frame " << frame;
      } else if (!faded) {
        // Exact equality is meant: outside the window and its fades, a mute may not change a
        // single sample.
        ASSERT_EQ(gap[at], whole[at]) << "frame " << frame;
      }
    }
  }
}

// Compares the loudness the render reports in its own JSON with what ffmpeg measures from the
// written file, once for the full mix and once for the tone alone, so the agreement does not rest
// on one kind of signal.
TEST_F(PlanRender, IntegratedLoudnessAgreesWithEbur128) {
  const auto plan = render("plan loudness\nrange 0 to 8\npass as it is\npass tone only\n  noise: mute\n");
  ASSERT_TRUE(plan) << plan.error().message;
  const json::Value::Array& passes = plan->find("passes")->as_array();
  ASSERT_EQ(passes.size(), 2u);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    SCOPED_TRACE(i);
    const json::Value::Array& figures = passes[i].find("measurements")->as_array();
    // The figure is looked up by its channel name, so this test does not depend on the order of
    // the measurements.
    auto integrated = std::find_if(figures.begin(), figures.end(), [](const json::Value& m) {
      return m.find("channel")->as_string() == "loudness.integrated";
    });
    ASSERT_NE(integrated, figures.end());
    const stdfs::path wav = plans() / "loudness" / ("pass-" + std::to_string(i + 1) + ".wav");
    // ffmpeg prints this figure to one decimal, so the tolerance is one step of it. Passes count
    // from 0 in the array and from 1 in the file names.
    EXPECT_NEAR(integrated->find("value")->as_number(), test::ffmpeg_integrated(wav), 0.1);
  }
}

// Reads plan.json twice: with Python, to show that another JSON reader takes it and finds the keys
// in this order, and with the program's own parser, to compare it with the value the render
// returned.
TEST_F(PlanRender, PlanJsonReadsInPythonAndHoldsWhatTheRenderReturned) {
  const auto plan = render(
      "plan Verse & Chorus!\nrange 0:01 to 0:05\npreroll 0\n"
      "pass as it is\n  play 2\npass soft tone\n  tone: gain -3 from 1.5; pan -0.5\n");
  ASSERT_TRUE(plan) << plan.error().message;
  // The folder is named by the slug: "Verse & Chorus!" becomes "verse-chorus", while the JSON
  // keeps the name as it was written.
  const stdfs::path json_file = plans() / "verse-chorus" / "plan.json";
  const testing::ProgramOutput python = testing::run_program_output(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "d = json.load(open(sys.argv[1]))\n"
       "print(list(d))\n"
       "for p in d['passes']:\n"
       "    print(list(p), p['index'], p['play'], p['url'], p['changes'])\n"
       "    print([m['channel'] for m in p['measurements']])\n",
       json_file.string()});
  ASSERT_EQ(python.status, 0) << python.err;
  // The eight kept figures, in the order the measurement gives them.
  const std::string kept =
      "['level.peak', 'level.crest', 'spectrum.centroid', 'spectrum.low_ratio', 'stereo.correlation', "
      "'loudness.integrated', 'loudness.short_term_max', 'loudness.true_peak']";
  const std::string pass_keys =
      "['changes', 'end', 'index', 'measurements', 'name', 'play', 'start', 'summary', 'url']";
  // The index counts from 0 and the file in the url from 1. The first pass has play 2 from its
  // text and the second gets 1 without asking. The tone's one line of settings, split at the
  // semicolon, is listed as two changes.
  EXPECT_EQ(python.out,
            "['diagnostics', 'name', 'notes', 'passes', 'slug']\n" + pass_keys +
                " 0 2 /media/plan/verse-chorus/pass-1.wav []\n" + kept + "\n" + pass_keys +
                " 1 1 /media/plan/verse-chorus/pass-2.wav ['gain -3 from 1.5', 'pan -0.5']\n" + kept + "\n");
  auto stored = json::parse_value(testing::read_text(json_file));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored.value() == *plan);
  EXPECT_EQ(plan->find("slug")->as_string(), "verse-chorus");
  EXPECT_EQ(plan->find("name")->as_string(), "Verse & Chorus!");
}

TEST_F(PlanRender, TellsEachPassBeforeRenderingIt) {
  const auto plan = render("plan told\nrange 0 to 0.5\npass one\npass two\n");
  ASSERT_TRUE(plan) << plan.error().message;
  // The whole list is compared, so an event for the end of a pass or of the plan would fail this
  // too. "pass" counts from 0, and "of" is the number of passes.
  EXPECT_EQ(events_, (std::vector<std::string>{
                         R"({"kind":"plan","name":"one","of":2,"pass":0,"state":"rendering"})",
                         R"({"kind":"plan","name":"two","of":2,"pass":1,"state":"rendering"})",
                     }));
}

TEST_F(PlanRender, ANewRenderReplacesTheWholeFolder) {
  ASSERT_TRUE(render("plan again\nrange 0 to 0.5\npass a\npass b\npass c\n"));
  testing::write_text(plans() / "again" / "mine.txt", "put here by hand");
  // The second plan has one pass fewer, so pass-3.wav must go as well as the file put in by hand:
  // nothing of the old folder is merged into the new one.
  ASSERT_TRUE(render("plan again\nrange 0 to 0.5\npass a\npass b\n"));
  EXPECT_EQ(plan_folder_names(plans() / "again"),
            (std::set<std::string>{"pass-1.wav", "pass-2.wav", "plan.json"}));
  // Hidden names count here, so a working folder left beside the finished one would show.
  EXPECT_EQ(plan_folder_names(plans()), (std::set<std::string>{"again"}));
}

TEST_F(PlanRender, WhatAKilledRenderLeftBesideTheFolderGoesWithItsProcess) {
  // No process has a number this large; process 1 always runs.
  testing::write_text(plans() / ".left.rendering-999999999-abc123" / "pass-1.wav", "half");
  // The number in the name is that of the process that made the folder. Both kinds, "rendering"
  // and "old", are cleared away when that process is gone; the folder of process 1 has to stay,
  // because its render could still be writing.
  testing::write_text(plans() / ".left.old-999999999-abc123" / "pass-1.wav", "old");
  testing::write_text(plans() / ".left.rendering-1-abc123" / "pass-1.wav", "still writing");
  ASSERT_TRUE(render("plan left\nrange 0 to 0.25\npass a\n"));
  EXPECT_EQ(plan_folder_names(plans()), (std::set<std::string>{".left.rendering-1-abc123", "left"}));
}

TEST_F(PlanRender, AFailedRenderLeavesTheLastGoodOne) {
  ASSERT_TRUE(render("plan kept\nrange 0 to 0.5\npass a\npass b\n"));
  const std::string account = testing::read_text(plans() / "kept" / "plan.json");
  const std::vector<unsigned char> first = testing::read_bytes(plans() / "kept" / "pass-1.wav");
  // Declared outside the block so that the result outlives the cap, which covers only the render
  // and not the checks after it.
  Result<json::Value> failed = Error("");
  {
    // Pass 1 (half a second, 192 kB) fits, pass 2 (four seconds) does not.
    testing::FileSizeCap cap(1 << 20);
    // The cap is 1048576 bytes. A frame is two 4-byte floats, so four seconds take 4 * 48000 * 8 =
    // 1536000 bytes, and the second pass fails partway through its file.
    failed = render("plan kept\nrange 0 to 0.5\npass short\npass long\n  range 0 to 4\npass never\n");
  }
  ASSERT_FALSE(failed);
  // This is the system's own text for a write past the file size limit, so the render has to pass
  // the cause on and not just say that it failed.
  EXPECT_NE(failed.error().message.find("File too large"), std::string::npos) << failed.error().message;
  EXPECT_EQ(testing::read_text(plans() / "kept" / "plan.json"), account);
  EXPECT_EQ(testing::read_bytes(plans() / "kept" / "pass-1.wav"), first);
  EXPECT_EQ(plan_folder_names(plans() / "kept"), (std::set<std::string>{"pass-1.wav", "pass-2.wav", "plan.json"}));
  EXPECT_EQ(plan_folder_names(plans()), (std::set<std::string>{"kept"}));
  // Two events went out before it failed, none after.
  EXPECT_EQ(events_.size(), 4u);
}

// A pass whose samples stop being numbers is a failure, never a file to
// measure (it read as the floor, -144 dBFS): the render names the pass and
// where the mix went non-finite, and the last good plan stays.
TEST_F(PlanRender, APassThatStopsMakingNumbersFailsAndSaysWhere) {
  ASSERT_TRUE(render("plan kept\nrange 0 to 0.5\npass a\n"));
  const std::string account = testing::read_text(plans() / "kept" / "plan.json");
  // As a factor this is 10^(1000000 / 20) = 10^50000, far beyond the largest double of about 1.8 *
  // 10^308.
  song_.session.buses[0].strip.gain_db = 1e6;  // finite as stored, infinite as a gain
  // The first pass mutes the bus and so must get through in spite of the gain; the error naming
  // pass 2 shows that it did.
  Result<json::Value> failed = render("plan kept\nrange 0 to 0.5\npass fine\n  bus music: mute\npass loud\n");
  ASSERT_FALSE(failed);
  // The message counts passes from 1, unlike the index in the JSON, and names the bus as shown,
  // "Music", not by its id.
  EXPECT_EQ(failed.error().message,
            "pass 2 \"loud\": the render went non-finite (NaN or infinite samples) "
            "at 0.000 s, first in bus Music: lower the gain or the setting that drives it");
  EXPECT_EQ(testing::read_text(plans() / "kept" / "plan.json"), account);
}

// The fixture's song and render for a case family.
class PlanRenderCase : public PlanRender {
 public:
  using PlanRender::plan_folder_names;
  using PlanRender::plans;
  using PlanRender::render;
  // TestBody is pure virtual in gtest's Test. This empty one lets the case function below make the
  // fixture as a plain local object, outside any TEST_F.
  void TestBody() override {}
};

// before: a plan rendered first, its folder "kept"; cap: the most bytes
// any file written may hold while "plan" renders. failed: what the render
// tells. The plan rendered before is left whole, and no other folder is.
SORVANI_TEXT_CASES(PlanRenderWriteFailures, "tests/daw/plan/cases/failed_render",
                   [](const testing::TextCase& c) {
                     // A new object for each case brings its own temporary folder and song, so
                     // cases cannot see each other's plans.
                     PlanRenderCase run;
                     EXPECT_TRUE(run.render(c.text("before")));
                     const std::string kept = c.lines("kept").at(0);
                     const std::string account = testing::read_text(run.plans() / kept / "plan.json");
                     Result<json::Value> rendered = Error("");
                     {
                       // The cap ends with this block, before the files are read back and
                       // compared. The result is declared outside so that it survives the block.
                       testing::FileSizeCap cap(std::stoull(c.lines("cap").at(0)));
                       rendered = run.render(c.text("plan"));
                     }
                     EXPECT_EQ(testing::read_text(run.plans() / kept / "plan.json"), account);
                     EXPECT_EQ(run.plan_folder_names(run.plans()), (std::set<std::string>{kept}));
                     // A render that succeeds under the cap gives "rendered" as its output, so it
                     // shows up in the case's text in place of an error message.
                     return testing::Outputs{
                         {"failed", rendered ? "rendered\n" : rendered.error().message + "\n"}};
                   });

TEST_F(PlanRender, RendersOfOneSlugAtOnceNeverMixTheirFiles) {
  // Two plans of one slug: three passes of half a second, or two of one
  // second; whichever ends last, the folder is all of it and none of the
  // other.
  const std::string three = "plan Verse Chorus\nrange 0 to 0.5\npass a\npass b\npass c\n";
  // Both names come to the slug "verse-chorus", so the six renders all aim at one folder.
  const std::string two = "plan verse-chorus!\nrange 0 to 1\npass a\npass b\n";
  std::vector<std::thread> renders;
  // One int for each thread, so the threads write to separate elements and need no lock. A
  // vector<bool> would pack its elements into shared bytes and lose that.
  std::vector<int> failures(6, 0);
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // Odd ones render three passes and even ones two, three threads of each.
    renders.emplace_back([&, i] { failures[i] = render(i % 2 ? three : two) ? 0 : 1; });
  }
  // All threads must have ended before failures and the folder are read.
  for (std::thread& t : renders) t.join();
  EXPECT_EQ(failures, std::vector<int>(6, 0));
  const stdfs::path folder = plans() / "verse-chorus";
  auto stored = json::parse_value(testing::read_text(folder / "plan.json"));
  ASSERT_TRUE(stored.ok());
  const json::Value::Array& passes = stored.value().find("passes")->as_array();
  std::set<std::string> expected = {"plan.json"};
  // Which render ends last is left to chance, so the expected files are taken from the plan.json
  // that was left, not from either text.
  for (const json::Value& pass : passes) {
    const std::string file = "pass-" + std::to_string(pass.find("index")->as_unsigned() + 1) + ".wav";
    expected.insert(file);
    const double seconds = pass.find("end")->as_number() - pass.find("start")->as_number();
    // A pass of the other plan would have the wrong length: half a second is 24000 frames and one
    // second 48000. Both products are exact, so the cast cuts nothing off.
    EXPECT_EQ(test::soxi(folder / file, "-s"), std::to_string(static_cast<int>(seconds * kPlanRate))) << file;
  }
  EXPECT_EQ(plan_folder_names(folder), expected);
  EXPECT_EQ(plan_folder_names(plans()), (std::set<std::string>{"verse-chorus"}));
}

// plan.json sent through the project file route goes through its store:
// text that is not an object is refused and the file stays as it was.
TEST_F(PlanRender, TheFileRouteSendsPlanJsonThroughItsStore) {
  ASSERT_TRUE(render("plan stored\nrange 0 to 0.25\npass a\n"));
  const stdfs::path file = plans() / "stored" / "plan.json";
  const std::string saved = testing::read_text(file);
  fs::DocumentOwners owners;
  project::own_project_documents(owners, nullptr);
  // The owner is looked up by the file's real path, with links resolved, and the roots are worked
  // out from that same path.
  const Result<fs::Path> canonical = fs::real_path(file);
  ASSERT_TRUE(canonical);
  fs::TextDocumentStore* store =
      owners.owner_of(*canonical, fs::roots_of(*canonical, song_.project, {}, {}));
  ASSERT_NE(store, nullptr);
  // The text is valid JSON but an array, so the refusal comes from its shape and not from a syntax
  // error.
  const fs::DocumentSave refused = store->save_text(file, "[1, 2]");
  // A value here means the save was refused and says why; an empty result means that the text was
  // saved.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->fault, fs::DocumentFault::Unreadable);
  EXPECT_EQ(testing::read_text(file), saved);
  // The same store takes the file's own text back, which shows that the refusal above was about
  // the text and not about the path.
  EXPECT_FALSE(store->save_text(file, saved).has_value());
}

}  // namespace
}  // namespace sorvani::plan
