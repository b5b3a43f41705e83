/*
 * Runs sox and soxi to make stems, describe them as tracks and decode WAV files into floats that
 * tests can compare. A path from make_stem can go to stem_track, which asks soxi for the file's
 * real length and channel count. Decoding passes through a raw file in the caller's test folder. A
 * sox failure is recorded as a non-fatal expectation, so the helper still returns and the test
 * runs on.
 */
#include "render_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "support/files.h"
#include "support/programs.h"

namespace sorvani::render::test {

std::filesystem::path make_stem(const testing::TempFolder& folder, const std::string& name,
                                double seconds, int channels,
                                const std::vector<std::string>& synth) {
  const std::filesystem::path out = folder / (name + ".wav");
  // The null input `-n` supplies no audio; the format options stand before the output name and so
  // apply to it, and the effect chain begins at `synth`.
  std::vector<std::string> args = {"-n", "-r", std::to_string(kRate), "-c", std::to_string(channels),
                                   "-e", "floating-point", "-b", "32", out.string(),
                                   "synth", std::to_string(seconds)};
  args.insert(args.end(), synth.begin(), synth.end());
  EXPECT_TRUE(testing::sox(args)) << "sox could not make " << name;
  return out;
}

Track stem_track(const std::string& id, const std::filesystem::path& file, std::uint64_t offset,
                 const std::string& bus) {
  const testing::ProgramOutput samples = testing::run_program_output({"soxi", "-s", file.string()});
  const testing::ProgramOutput channels = testing::run_program_output({"soxi", "-c", file.string()});
  Track track;
  track.id = id;
  track.name = id;
  track.file = file.string();
  track.offset = offset;
  // soxi's `-s` counts samples per channel, which is a frame count: two seconds of stereo at 48
  // kHz give 96000, not 192000. The conversion stops at the trailing newline and throws if there
  // is no number.
  track.frames = std::stoull(samples.out);
  track.channels = static_cast<std::uint16_t>(std::stoul(channels.out));
  track.bus = bus;
  return track;
}

Session empty_session() {
  Session session;
  session.name = "render test";
  session.sample_rate = kRate;
  session.tempo = 120.0;
  session.tail_seconds = 0.0;
  return session;
}

std::vector<float> read_wav_floats(const testing::TempFolder& folder, const std::filesystem::path& wav) {
  // The content hash in the name keeps apart decodes of different files that share a stem name,
  // such as two master.wav from separate folders.
  const std::filesystem::path raw = folder / (wav.stem().string() + "-" +
                                              std::to_string(file_hash(wav)) + ".f32");
  EXPECT_TRUE(testing::sox({wav.string(), "-t", "f32", raw.string()})) << "sox could not read " << wav;
  return testing::read_floats(raw);
}

double max_difference(const std::vector<float>& a, const std::vector<float>& b) {
  // Infinity exceeds every finite tolerance, so a length mismatch cannot pass as a small
  // difference. Two empty runs give 0.
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double most = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    most = std::max(most, std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
  }
  return most;
}

std::uint64_t file_hash(const std::filesystem::path& path) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char byte : testing::read_bytes(path)) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace sorvani::render::test
