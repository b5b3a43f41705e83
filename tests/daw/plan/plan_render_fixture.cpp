/*
 * Builds the small song the tests render and reads figures back from the rendered files.
 * make_plan_song has sox write a stem, records it as a track of a session and saves that session
 * in the project folder; compiled then checks a plan's text against the same session. The
 * remaining functions run an outside program on a wav and parse what it prints. A program that
 * fails is reported as a test failure without stopping the test, so a fallback value can still
 * come back.
 */
#include "plan_render_fixture.h"

#include <gtest/gtest.h>

#include "daw/project/documents.h"
#include "daw/project/session_file.h"
#include "support/files.h"
#include "support/patterns.h"
#include "support/programs.h"

namespace sorvani::plan::test {
namespace {

// The synth arguments follow "synth 8", so the tone's command ends in "tone.wav synth 8 sine 440
// vol 0.25"; -n stands for no input file.
std::filesystem::path plan_stem(const std::filesystem::path& folder, const std::string& name,
                                const std::vector<std::string>& synth) {
  const std::filesystem::path out = folder / (name + ".wav");
  std::vector<std::string> args = {"-n", "-r", std::to_string(kPlanRate), "-c", "2", "-e", "floating-point",
                                   "-b", "32", out.string(), "synth", "8"};
  args.insert(args.end(), synth.begin(), synth.end());
  EXPECT_TRUE(testing::sox(args)) << "sox could not make " << name;
  return out;
}

Track plan_stem_track(const std::string& id, const std::filesystem::path& file) {
  Track track;
  track.id = id;
  track.name = id;
  track.file = file.string();
  // 8 * 48000 = 384000 frames, which must agree with the "synth 8" that made the file.
  track.frames = 8 * kPlanRate;
  track.channels = 2;
  track.bus = "music";
  return track;
}

double stats_figure(const std::filesystem::path& wav, const std::vector<std::string>& trim,
                    const std::string& label) {
  std::vector<std::string> argv = {"sox", wav.string(), "-n"};
  if (!trim.empty()) {
    argv.push_back("trim");
    argv.insert(argv.end(), trim.begin(), trim.end());
  }
  argv.push_back("stats");
  const testing::ProgramOutput out = testing::run_program_output(argv);
  EXPECT_EQ(out.status, 0) << out.err;
  // sox prints its stats to stderr. The first number after the label is the overall column, ahead
  // of the ones for each channel, and digital silence is printed as "-inf".
  const auto match = testing::search_match(out.err, label + R"(\s+(-?[0-9.]+|-inf))");
  if (!match) {
    ADD_FAILURE() << "no " << label << " in " << out.err;
    return 0.0;
  }
  const std::string& value = (*match)[1];
  return value == "-inf" ? -std::numeric_limits<double>::infinity() : std::stod(value);
}

}  // namespace

PlanSong make_plan_song(const testing::TempFolder& folder) {
  PlanSong song;
  song.project = folder / "song";
  // The folder has to exist before sox writes the stems into it.
  std::filesystem::create_directories(song.project / "stems");
  Session& s = song.session;
  s.name = "song";
  s.sample_rate = kPlanRate;
  s.tempo = 120.0;
  s.tail_seconds = 0.0;
  s.tracks.push_back(plan_stem_track("tone", plan_stem(song.project / "stems", "tone", {"sine", "440", "vol", "0.25"})));
  s.tracks.push_back(plan_stem_track("noise", plan_stem(song.project / "stems", "noise", {"pinknoise", "vol", "0.1"})));
  // The id "music" is the one plan_stem_track puts on each track; "Music" is the name that
  // messages show.
  s.buses.push_back(Bus{"music", "Music", "", Strip{}});
  EXPECT_FALSE(project::session_file_store().save(project::session_file(song.project), s));
  return song;
}

std::optional<CompiledPlan> compiled(const PlanSong& song, const std::string& text) {
  PlanCheck check = compile_plan(text, song.session, nullptr);
  for (const Diagnostic& d : check.report.diagnostics) {
    if (d.severity == Severity::error) ADD_FAILURE() << d.line << ": " << d.rule << " " << d.message;
  }
  // A member of a local is not moved implicitly on return, so the move is spelled out.
  return std::move(check.plan);
}

std::string soxi(const std::filesystem::path& wav, const std::string& option) {
  testing::ProgramOutput out = testing::run_program_output({"soxi", option, wav.string()});
  EXPECT_EQ(out.status, 0) << out.err;
  while (!out.out.empty() && (out.out.back() == '\n' || out.out.back() == '\r')) out.out.pop_back();
  return out.out;
}

double sox_rms_db(const std::filesystem::path& wav, const std::vector<std::string>& trim) {
  return stats_figure(wav, trim, "RMS lev dB");
}

double sox_peak_db(const std::filesystem::path& wav, const std::vector<std::string>& trim) {
  return stats_figure(wav, trim, "Pk lev dB");
}

double ffmpeg_integrated(const std::filesystem::path& wav) {
  const testing::ProgramOutput out = testing::run_program_output(
      {"ffmpeg", "-hide_banner", "-nostats", "-i", wav.string(), "-af", "ebur128", "-f", "null", "-"});
  EXPECT_EQ(out.status, 0) << out.err;
  // The summary at the end: "Integrated loudness:\n    I:         -23.4 LUFS".
  const auto match = testing::search_match(out.err, R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+) LUFS)");
  if (!match) {
    ADD_FAILURE() << "no integrated loudness in " << out.err;
    return 0.0;
  }
  return std::stod((*match)[1]);
}

std::vector<float> sox_samples(const testing::TempFolder& scratch, const std::filesystem::path& wav) {
  static int made = 0;
  // The counter gives each call its own file, so a test can decode two passes into one folder. Raw
  // f32 has no header, so the whole file is samples.
  const std::filesystem::path raw = scratch / ("samples-" + std::to_string(++made) + ".f32");
  EXPECT_TRUE(testing::sox({wav.string(), "-t", "f32", raw.string()}));
  return testing::read_floats(raw);
}

}  // namespace sorvani::plan::test
