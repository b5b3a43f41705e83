#include "integrations/analysis/sox_fixture.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

extern char** environ;

namespace sorvani::test {

TempFolder::TempFolder() {
  std::random_device seed;
  path_ = std::filesystem::temp_directory_path() /
          ("sorvani-analysis-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> raw_input(std::uint32_t rate) {
  return {"-t", "f32", "-r", std::to_string(rate), "-c", "2"};
}

std::filesystem::path sox_synth(const TempFolder& folder, const std::string& name,
                                std::uint32_t rate, int channels,
                                const std::vector<std::string>& effects) {
  const std::filesystem::path out = folder.file(name + ".f32");
  std::vector<std::string> argv = {"sox", "-R", "-r", std::to_string(rate),
                                   "-c", std::to_string(channels), "-n",
                                   "-c", "2", "-t", "f32", out.string()};
  argv.insert(argv.end(), effects.begin(), effects.end());
  EXPECT_TRUE(run_program(argv)) << "sox failed for fixture " << name;
  return out;
}

std::filesystem::path sox_combine(const TempFolder& folder, const std::string& name,
                                  std::uint32_t rate, const std::vector<std::string>& options,
                                  const std::vector<std::filesystem::path>& inputs,
                                  const std::vector<std::string>& effects) {
  const std::filesystem::path out = folder.file(name + ".f32");
  std::vector<std::string> argv = {"sox", "-R"};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const auto& input : inputs) {
    for (const std::string& a : raw_input(rate)) argv.push_back(a);
    argv.push_back(input.string());
  }
  for (const char* a : {"-t", "f32", "-c", "2", out.c_str()}) argv.push_back(a);
  argv.insert(argv.end(), effects.begin(), effects.end());
  EXPECT_TRUE(run_program(argv)) << "sox failed for fixture " << name;
  return out;
}

DecodedAudio read_raw_stereo(const std::filesystem::path& path, std::uint32_t rate) {
  DecodedAudio audio;
  audio.sample_rate = rate;
  audio.channels = 2;
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  if (!in || error) {
    ADD_FAILURE() << "cannot read fixture " << path;
    return audio;
  }
  audio.samples.resize(bytes / sizeof(float));
  in.read(reinterpret_cast<char*>(audio.samples.data()),
          static_cast<std::streamsize>(audio.samples.size() * sizeof(float)));
  return audio;
}

DecodedAudio synth_audio(const TempFolder& folder, const std::string& name, std::uint32_t rate,
                         int channels, const std::vector<std::string>& effects) {
  return read_raw_stereo(sox_synth(folder, name, rate, channels, effects), rate);
}

}  // namespace sorvani::test
