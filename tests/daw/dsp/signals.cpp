#include "signals.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace sorvani::dsp::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dsp-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

namespace {

bool run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<float> through_sox(const std::vector<float>& input, std::uint32_t rate,
                               const std::vector<std::string>& effect_args) {
  TempDir dir;
  if (dir.path().empty()) return {};
  const auto in_path = dir.path() / "in.f32";
  const auto out_path = dir.path() / "out.f32";
  {
    std::ofstream out(in_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size() * sizeof(float)));
  }
  // -D: no dither; raw 32-bit float in and out, one channel.
  std::vector<std::string> argv = {"sox", "-D", "-t", "f32", "-r", std::to_string(rate),
                                   "-c", "1", in_path.string(), "-t", "f32",
                                   out_path.string()};
  argv.insert(argv.end(), effect_args.begin(), effect_args.end());
  if (!run_program(argv)) return {};
  std::ifstream in(out_path, std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<std::size_t>(in.tellg());
  std::vector<float> output(bytes / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(output.data()), static_cast<std::streamsize>(bytes));
  return output;
}

}  // namespace sorvani::dsp::testing
