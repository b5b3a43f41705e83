// The project render against independent judges: sox's own mix of the same
// stems, the insert processors run by hand block by block, soxi and ffprobe
// reading the bounces, ffmpeg's loudness meter reading the master, and the
// render itself on other thread counts.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "daw/dsp/processor.h"
#include "daw/render/project_render.h"
#include "daw/render/strip_chain.h"
#include "integrations/loudness/measure.h"
#include "render_fixture.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::render::test {
namespace {

namespace stdfs = std::filesystem;
using testing::TempFolder;

Result<RenderReport> render(const Session& session, const stdfs::path& folder, BounceKeep keep,
                            std::size_t threads = 0) {
  return render_project(session, folder, keep, nullptr, ProjectRenderOptions{threads});
}

Insert track_insert(Effect effect, bool bypass = false) { return Insert{std::move(effect), bypass}; }

// Summing without inserts at centre pan is plain addition: the render of
// three stems (one mono, one placed later, one on a bus) must equal sox's
// mix of the same stems to float precision.
TEST(ProjectRender, PlainSumNullsAgainstSoxMix) {
  TempFolder dir;
  const auto a = make_stem(dir, "a", 2.0, 2, {"sine", "220", "vol", "0.3"});
  const auto b = make_stem(dir, "b", 1.5, 1, {"pinknoise", "vol", "0.2"});
  const auto c = make_stem(dir, "c", 3.3, 2, {"sine", "330-880", "vol", "0.25"});
  constexpr std::uint64_t kOffset = 24000;

  Session session = empty_session();
  session.tracks = {stem_track("a", a), stem_track("b", b, kOffset, "drums"), stem_track("c", c)};
  session.buses.push_back(Bus{"drums", "Drums", "", Strip{}});
  auto report = render(session, dir / "out", BounceKeep::master);
  ASSERT_TRUE(report) << report.error().message;

  // sox mixes at unity with -v 1; the mono stem goes stereo and starts late.
  const auto b_placed = dir / "b-placed.wav";
  ASSERT_TRUE(testing::sox({b.string(), "-c", "2", b_placed.string(), "pad", std::to_string(kOffset) + "s"}));
  const auto mix = dir / "mix.wav";
  ASSERT_TRUE(testing::sox({"-m", "-v", "1", a.string(), "-v", "1", b_placed.string(), "-v", "1",
                            c.string(), "-e", "floating-point", "-b", "32", mix.string()}));

  const std::vector<float> ours = read_wav_floats(dir, dir / "out" / "master.wav");
  const std::vector<float> theirs = read_wav_floats(dir, mix);
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_LT(max_difference(ours, theirs), 1e-6) << "residual above -120 dBFS";
  EXPECT_EQ(report.value().frames, ours.size() / 2);
}

// A track's inserts are the processors of the audio work run in order, block
// after block, on the track's samples; a bypassed insert is left out.
TEST(ProjectRender, InsertsAreTheProcessorsRunBlockByBlock) {
  TempFolder dir;
  const auto stem = make_stem(dir, "noise", 1.2, 2, {"whitenoise", "vol", "0.5"});
  EqParams eq;
  eq.hp_hz = 80.0;
  eq.low_db = 4.0;
  eq.high_db = -3.0;
  CompressorParams compressor;
  compressor.threshold_db = -24.0;
  compressor.ratio = 6.0;
  SaturateParams saturate;
  saturate.drive_db = 9.0;

  Session session = empty_session();
  Track track = stem_track("t", stem);
  track.strip.inserts = {track_insert(eq), track_insert(ReverbParams{}, true), track_insert(compressor), track_insert(saturate)};
  session.tracks = {track};
  ASSERT_TRUE(render(session, dir / "out", BounceKeep::master));

  const std::vector<float> input = read_wav_floats(dir, stem);
  const std::size_t frames = input.size() / 2;
  std::vector<float> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = input[2 * i];
    right[i] = input[2 * i + 1];
  }
  std::vector<std::unique_ptr<dsp::Processor>> chain;
  for (const Effect& effect : std::vector<Effect>{eq, compressor, saturate}) {
    chain.push_back(dsp::build_insert_processor(effect, kRate, session.tempo));
  }
  for (std::size_t at = 0; at < frames; at += kRenderBlockFrames) {
    const std::size_t n = std::min(kRenderBlockFrames, frames - at);
    for (auto& processor : chain) processor->process({left.data() + at, n}, {right.data() + at, n});
  }
  std::vector<float> expected(input.size());
  for (std::size_t i = 0; i < frames; ++i) {
    expected[2 * i] = left[i];
    expected[2 * i + 1] = right[i];
  }
  const std::vector<float> ours = read_wav_floats(dir, dir / "out" / "master.wav");
  EXPECT_LT(max_difference(ours, expected), 1e-7);
  EXPECT_GT(max_difference(ours, input), 0.01) << "the inserts changed nothing";
}

// A session that uses every part of the mix: buses with inserts, a keyed
// compressor, automation, pan, a muted track, clips and a master limiter.
Session busy_session(const TempFolder& dir) {
  const auto kick = make_stem(dir, "kick", 2.5, 1, {"sine", "60", "fade", "0", "0.2", "0.15", "repeat", "9"});
  const auto pad = make_stem(dir, "pad", 5.0, 2, {"sine", "220-440", "vol", "0.3"});
  const auto noise = make_stem(dir, "hat", 4.0, 2, {"whitenoise", "vol", "0.1"});
  const auto bass = make_stem(dir, "bass", 3.0, 1, {"square", "55", "vol", "0.2"});

  Session session = empty_session();
  session.tail_seconds = 0.75;
  Track kick_track = stem_track("kick", kick, 0, "drums");
  Track hat = stem_track("hat", noise, 12000, "drums");
  hat.strip.pan = -0.6;
  hat.strip.automation.push_back(Automation{30000, 90000, GainLane{-9.0}});
  Track pad_track = stem_track("pad", pad, 0, "music");
  pad_track.clips = {Clip{0, 0, 70000}, Clip{100000, 30000, 90000}};
  pad_track.strip.inserts = {track_insert(EqParams{}), track_insert(SaturateParams{})};
  Track bass_track = stem_track("bass", bass, 5000, "music");
  bass_track.strip.inserts = {track_insert(CompressorParams{})};
  Track muted = stem_track("muted", noise, 0, "music");
  muted.strip.mute = true;
  session.tracks = {kick_track, hat, pad_track, bass_track, muted};

  CompressorParams ducker;
  ducker.sidechain = {"kick"};
  Bus drums{"drums", "Drums", "", Strip{}};
  drums.strip.inserts = {track_insert(EqParams{})};
  Bus music{"music", "Music", "", Strip{}};
  music.strip.inserts = {track_insert(ducker), track_insert(ReverbParams{})};
  music.strip.automation.push_back(Automation{60000, 80000, InsertLane{1}});
  session.buses = {drums, music};
  session.master.inserts = {track_insert(LimiterParams{})};
  return session;
}

std::map<std::string, std::uint64_t> folder_hashes(const stdfs::path& folder) {
  std::map<std::string, std::uint64_t> hashes;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    hashes[entry.path().filename().string()] = file_hash(entry.path());
  }
  return hashes;
}

// Without sidechain keys every bus gathers its own voices: three buses
// (one muted, one with nothing routed to it), tracks straight to the master
// and to a bus that does not exist, more tracks than threads, a length just
// past a whole number of blocks.
Session keyless_session(const TempFolder& dir) {
  const auto tone = make_stem(dir, "tone", 1.2, 2, {"sine", "110-880", "vol", "0.4"});
  const auto noise = make_stem(dir, "noise", 0.9, 2, {"pinknoise", "vol", "0.3"});
  Session session = empty_session();
  session.tail_seconds = 0.2;
  const std::vector<std::string> buses = {"a", "b", "", "quiet", "nowhere"};
  for (std::size_t i = 0; i < 11; ++i) {
    Track track = stem_track("k" + std::to_string(i), i % 2 ? noise : tone, 4100 * i, buses[i % buses.size()]);
    track.strip.inserts = {track_insert(EqParams{40.0, 100.0, 0.0, 1000.0, -2.0}),
                           track_insert(CompressorParams{-24.0}), track_insert(SaturateParams{})};
    track.strip.pan = -0.8 + 0.15 * static_cast<double>(i);
    session.tracks.push_back(track);
  }
  Bus a{"a", "A", "", Strip{}};
  a.strip.inserts = {track_insert(ReverbParams{})};
  Bus b{"b", "B", "", Strip{}};
  b.strip.inserts = {track_insert(DelayParams{}), track_insert(CompressorParams{})};
  Bus quiet{"quiet", "Quiet", "", Strip{}};
  quiet.strip.mute = true;
  session.buses = {a, b, quiet, Bus{"empty", "Empty", "", Strip{}}};
  session.master.inserts = {track_insert(CompressorParams{}), track_insert(LimiterParams{})};
  return session;
}

// The files and the measured figures of every bounce are the same bits
// on any number of threads, and from run to run on the same number.
TEST(ProjectRender, SameBytesOnAnyNumberOfThreadsAndAcrossRuns) {
  TempFolder dir;
  const struct {
    const char* name;
    Session session;
    std::size_t files;
  } sessions[] = {
      // master, two buses, five tracks and the curves.
      {"keyed", busy_session(dir), 9},
      // master, four buses, eleven tracks and the curves.
      {"keyless", keyless_session(dir), 17},
  };
  for (const auto& tested : sessions) {
    SCOPED_TRACE(tested.name);
    std::map<std::string, std::uint64_t> first;
    std::string first_figures;
    int run = 0;
    for (std::size_t threads : {1, 2, 4, 8, 8}) {
      const stdfs::path out = dir / (std::string(tested.name) + std::to_string(run++));
      auto report = render(tested.session, out, BounceKeep::all, threads);
      ASSERT_TRUE(report) << report.error().message;
      const auto hashes = folder_hashes(out);
      std::string figures;
      for (const Bounce& bounce : report.value().bounces) {
        for (const auto& m : bounce.measurements) figures += bounce.id + " " + write_json_compact(m) + "\n";
      }
      if (first.empty()) {
        first = hashes;
        first_figures = figures;
        EXPECT_EQ(first.size(), tested.files);
        continue;
      }
      EXPECT_EQ(hashes, first) << "with " << threads << " threads";
      EXPECT_EQ(figures, first_figures) << "with " << threads << " threads";
    }
  }
}

// The bounces are measured from the blocks as they are rendered: their
// figures are exactly those of measuring the files written, and a bounce
// that is not kept is measured all the same without its file being written.
TEST(ProjectRender, BouncesMeasuredInHandMatchTheirFiles) {
  TempFolder dir;
  const Session session = busy_session(dir);
  auto all = render(session, dir / "all", BounceKeep::all, 3);
  ASSERT_TRUE(all) << all.error().message;
  auto master_only = render(session, dir / "master", BounceKeep::master, 2);
  ASSERT_TRUE(master_only) << master_only.error().message;
  ASSERT_EQ(all.value().bounces.size(), 8u);
  for (std::size_t i = 0; i < all.value().bounces.size(); ++i) {
    const Bounce& bounce = all.value().bounces[i];
    SCOPED_TRACE(bounce.kind + " " + bounce.id);
    ASSERT_FALSE(bounce.file.empty());
    const loudness::MeasuredFile from_file = loudness::measure_audio_file((dir / "all" / bounce.file).string());
    ASSERT_FALSE(from_file.error.has_value()) << *from_file.error;
    ASSERT_EQ(bounce.measurements.size(), from_file.measurements.size());
    for (std::size_t m = 0; m < bounce.measurements.size(); ++m) {
      EXPECT_EQ(bounce.measurements[m].channel, from_file.measurements[m].channel);
      EXPECT_EQ(bounce.measurements[m].value, from_file.measurements[m].value) << bounce.measurements[m].channel;
      EXPECT_EQ(bounce.measurements[m].floor, from_file.measurements[m].floor) << bounce.measurements[m].channel;
    }
    if (i < master_only.value().bounces.size()) {
      const Bounce& unkept = master_only.value().bounces[i];
      EXPECT_EQ(unkept.id, bounce.id);
      EXPECT_EQ(unkept.file.empty(), bounce.kind != "master");
      ASSERT_EQ(unkept.measurements.size(), bounce.measurements.size());
      for (std::size_t m = 0; m < bounce.measurements.size(); ++m)
        EXPECT_EQ(unkept.measurements[m].value, bounce.measurements[m].value) << bounce.measurements[m].channel;
    }
  }
  EXPECT_FALSE(stdfs::exists(dir / "master" / "bus-music.wav")) << "a bus file that is not kept is never written";
}

std::string program_text(const std::vector<std::string>& argv) {
  const testing::ProgramOutput out = testing::run_program_output(argv);
  EXPECT_EQ(out.status, 0) << argv[0] << ": " << out.err;
  return out.out;
}

// Every bounce is a plain 32-bit float stereo WAV file of the render's
// length, as two other programs read it.
TEST(ProjectRender, BouncesReadBackInSoxiAndFfprobe) {
  TempFolder dir;
  const Session session = busy_session(dir);
  auto report = render(session, dir / "out", BounceKeep::all);
  ASSERT_TRUE(report) << report.error().message;
  const std::string frames = std::to_string(report.value().frames);
  ASSERT_EQ(report.value().bounces.size(), 8u);
  for (const Bounce& bounce : report.value().bounces) {
    SCOPED_TRACE(bounce.file);
    const std::string path = (dir / "out" / bounce.file).string();
    EXPECT_EQ(program_text({"soxi", "-c", path}), "2\n");
    EXPECT_EQ(program_text({"soxi", "-r", path}), "48000\n");
    EXPECT_EQ(program_text({"soxi", "-s", path}), frames + "\n");
    EXPECT_EQ(program_text({"soxi", "-b", path}), "32\n");
    EXPECT_EQ(program_text({"soxi", "-e", path}), "Floating Point PCM\n");
    EXPECT_EQ(program_text({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_name,channels,sample_rate,duration_ts", "-of",
                            "default=noprint_wrappers=1", path}),
              "codec_name=pcm_f32le\nsample_rate=48000\nchannels=2\nduration_ts=" + frames + "\n");
  }
}

std::vector<double> number_list(const json::Value& curves, std::string_view key) {
  std::vector<double> out;
  const json::Value* list = curves.find(key);
  if (list == nullptr) return out;
  for (const json::Value& v : list->as_array()) out.push_back(v.as_number());
  return out;
}

// ffmpeg's loudness meter, one value per tenth of a second.
std::map<std::string, std::vector<double>> ffmpeg_loudness(const TempFolder& dir, const stdfs::path& wav) {
  const stdfs::path log = dir / "ebur128.txt";
  EXPECT_TRUE(testing::ffmpeg({"-i", wav.string(), "-af",
                               "ebur128=metadata=1,ametadata=mode=print:file=" + log.string(), "-f",
                               "null", "-"}));
  std::map<std::string, std::vector<double>> series;
  std::istringstream lines(testing::read_text(log));
  for (std::string line; std::getline(lines, line);) {
    for (const char* key : {"M", "S"}) {
      const std::string prefix = std::string("lavfi.r128.") + key + "=";
      if (line.rfind(prefix, 0) == 0) series[key].push_back(std::stod(line.substr(prefix.size())));
    }
  }
  return series;
}

TEST(ProjectRender, FrameCurvesAgreeWithFfmpegLoudness) {
  TempFolder dir;
  // Loudness that moves: a swell, a tremolo and a quiet stretch.
  const auto swell = make_stem(dir, "swell", 9.0, 2,
                               {"sine", "440", "tremolo", "0.7", "60", "fade", "t", "3", "9", "2"});
  const auto noise = make_stem(dir, "noise", 6.0, 2, {"pinknoise", "vol", "0.05"});
  Session session = empty_session();
  session.tracks = {stem_track("swell", swell), stem_track("noise", noise, 96000)};
  ASSERT_TRUE(render(session, dir / "out", BounceKeep::master));

  auto parsed = json::parse_value(testing::read_text(dir / "out" / "frames.json"));
  ASSERT_TRUE(parsed);
  const json::Value& curves = parsed.value();
  const auto theirs = ffmpeg_loudness(dir, dir / "out" / "master.wav");
  struct Curve {
    const char* ours;
    const char* theirs;
    std::size_t first;  // the first point whose window is full
  };
  for (const Curve& curve : {Curve{"momentary", "M", 3}, Curve{"short_term", "S", 29}}) {
    SCOPED_TRACE(curve.ours);
    const std::vector<double> ours = number_list(curves, curve.ours);
    const std::vector<double>& ref = theirs.at(curve.theirs);
    ASSERT_GE(ref.size(), ours.size());
    ASSERT_GT(ours.size(), 80u);
    std::size_t compared = 0;
    for (std::size_t i = curve.first; i < ours.size(); ++i) {
      if (ref[i] < -60.0) continue;  // both floor silence, each in its own way
      EXPECT_NEAR(ours[i], ref[i], 0.1) << "point " << i;
      ++compared;
    }
    EXPECT_GT(compared, ours.size() / 2);
  }
}

// Render lengths at and around the block length, and what a render leaves
// for each choice of bounces to keep.
TEST(ProjectRender, LengthsAndKeptFilesAtBlockEdges) {
  TempFolder dir;
  struct Case {
    std::uint64_t frames;
    BounceKeep keep;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {kRenderBlockFrames, BounceKeep::master, {"frames.json", "master.wav"}},
      {2 * kRenderBlockFrames + 1, BounceKeep::buses, {"bus-b.wav", "frames.json", "master.wav"}},
      {kRenderBlockFrames - 1, BounceKeep::all,
       {"bus-b.wav", "frames.json", "master.wav", "track-t.wav"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    const std::string name = "s" + std::to_string(run++);
    SCOPED_TRACE(name);
    const auto stem = make_stem(dir, name, static_cast<double>(c.frames) / kRate, 2, {"sine", "100"});
    Session session = empty_session();
    session.tracks = {stem_track("t", stem, 0, "b")};
    session.buses.push_back(Bus{"b", "B", "", Strip{}});
    auto report = render(session, dir / name, c.keep);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report.value().frames, c.frames);
    std::vector<std::string> files;
    for (const auto& entry : stdfs::directory_iterator(dir / name)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
    for (const Bounce& bounce : report.value().bounces) {
      if (bounce.file.empty()) continue;
      EXPECT_EQ(program_text({"soxi", "-s", (dir / name / bounce.file).string()}),
                std::to_string(c.frames) + "\n");
    }
  }
}

// A muted bus still leaves its silent bounce and adds nothing to the master.
TEST(ProjectRender, MutedBusIsSilentAndKeptOutOfTheMaster) {
  TempFolder dir;
  const auto loud = make_stem(dir, "loud", 1.0, 2, {"sine", "300", "vol", "0.5"});
  Session session = empty_session();
  session.tracks = {stem_track("t", loud, 0, "b")};
  session.buses.push_back(Bus{"b", "B", "", Strip{}});
  session.buses[0].strip.mute = true;
  ASSERT_TRUE(render(session, dir / "out", BounceKeep::buses));
  for (const char* file : {"master.wav", "bus-b.wav"}) {
    const std::vector<float> samples = read_wav_floats(dir, dir / "out" / file);
    ASSERT_EQ(samples.size(), 2u * kRate) << file;
    EXPECT_EQ(max_difference(samples, std::vector<float>(samples.size(), 0.0f)), 0.0) << file;
  }
}

}  // namespace
}  // namespace sorvani::render::test
