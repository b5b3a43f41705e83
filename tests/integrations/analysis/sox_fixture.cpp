/*
 * Builds sox command lines that render headerless 32-bit float stereo files into a temporary
 * folder, and loads such files as decoded audio. Since the files carry no format of their own, the
 * caller must pass the same rate when rendering, combining and reading. A sox failure is recorded
 * without stopping the test, and the path is still returned.
 */
#include "integrations/analysis/sox_fixture.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/programs.h"

namespace sorvani::test {

std::vector<std::string> raw_input(std::uint32_t rate) {
  return {"-t", "f32", "-r", std::to_string(rate), "-c", "2"};
}

std::filesystem::path sox_synth(const TempFolder& folder, const std::string& name,
                                std::uint32_t rate, int channels,
                                const std::vector<std::string>& effects) {
  const std::filesystem::path out = folder.file(name + ".f32");
  // -R keeps sox's random numbers repeatable, so noise fixtures come out the same on each run.
  // Position matters: the first -c belongs to the null input -n, the second to the output.
  std::vector<std::string> args = {"-R", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                   "-n", "-c", "2", "-t", "f32", out.string()};
  args.insert(args.end(), effects.begin(), effects.end());
  EXPECT_TRUE(testing::sox(args)) << "sox failed for fixture " << name;
  return out;
}

std::filesystem::path sox_combine(const TempFolder& folder, const std::string& name,
                                  std::uint32_t rate, const std::vector<std::string>& options,
                                  const std::vector<std::filesystem::path>& inputs,
                                  const std::vector<std::string>& effects) {
  const std::filesystem::path out = folder.file(name + ".f32");
  std::vector<std::string> args = {"-R"};
  args.insert(args.end(), options.begin(), options.end());
  // sox applies format options to the next file only, so they are repeated before every input.
  for (const auto& input : inputs) {
    for (const std::string& a : raw_input(rate)) args.push_back(a);
    args.push_back(input.string());
  }
  for (const char* a : {"-t", "f32", "-c", "2", out.c_str()}) args.push_back(a);
  args.insert(args.end(), effects.begin(), effects.end());
  EXPECT_TRUE(testing::sox(args)) << "sox failed for fixture " << name;
  return out;
}

audio::DecodedAudio read_raw_stereo(const std::filesystem::path& path, std::uint32_t rate) {
  audio::DecodedAudio audio;
  audio.sample_rate = rate;
  audio.channels = 2;
  // A missing file is reported here, and the caller gets audio with rate and channels set but no
  // samples.
  if (!std::filesystem::is_regular_file(path)) {
    ADD_FAILURE() << "cannot read fixture " << path;
    return audio;
  }
  audio.samples = testing::read_floats(path);
  return audio;
}

audio::DecodedAudio synth_audio(const TempFolder& folder, const std::string& name, std::uint32_t rate,
                         int channels, const std::vector<std::string>& effects) {
  return read_raw_stereo(sox_synth(folder, name, rate, channels, effects), rate);
}

}  // namespace sorvani::test
