#pragma once
// A small song for the plan render's tests: stems made by sox at test time
// (a tone and pink noise, 32-bit float, 48 kHz) under a project folder, and
// the outside programs (soxi, ffprobe, sox stats, ffmpeg's ebur128) that
// judge what the render wrote.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lang/plan/plan.h"
#include "records/session.h"
#include "support/temp_folder.h"

namespace sorvani::plan::test {

inline constexpr std::uint32_t kPlanRate = 48000;

// <folder>/song with session.json and two 8-second stems: "tone" (a 440 Hz
// sine at -12 dBFS, both channels) and "noise" (pink noise at -20 dBFS),
// both on the bus "music".
struct PlanSong {
  std::filesystem::path project;
  Session session;
};
PlanSong make_plan_song(const testing::TempFolder& folder);

// The compiled plan of `text` against the song; fails the test (and gives
// none) when the text has errors.
std::optional<CompiledPlan> compiled(const PlanSong& song, const std::string& text);

// What soxi says of a file: "-c", "-r", "-s", "-e" ...
std::string soxi(const std::filesystem::path& wav, const std::string& option);
// The RMS level in dB that `sox <wav> -n [trim start length] stats` prints
// ("RMS lev dB"), and its "Pk lev dB".
double sox_rms_db(const std::filesystem::path& wav, const std::vector<std::string>& trim = {});
double sox_peak_db(const std::filesystem::path& wav, const std::vector<std::string>& trim = {});
// The integrated loudness ffmpeg's ebur128 filter gives ("I: ... LUFS").
double ffmpeg_integrated(const std::filesystem::path& wav);
// Interleaved samples as sox decodes them.
std::vector<float> sox_samples(const testing::TempFolder& scratch, const std::filesystem::path& wav);

}  // namespace sorvani::plan::test
