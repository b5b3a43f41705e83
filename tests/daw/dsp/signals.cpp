/*
 * Passes a mono float signal through the external sox program by way of two raw files in a
 * temporary folder, giving tests an independent result to compare with.
 */
#include "signals.h"

#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::dsp::testing {

std::vector<float> through_sox(const std::vector<float>& input, std::uint32_t rate,
                               const std::vector<std::string>& effect_args) {
  sorvani::testing::TempFolder dir;
  const auto in_path = dir / "in.f32";
  const auto out_path = dir / "out.f32";
  sorvani::testing::write_floats(in_path, input);
  // -D: no dither; raw 32-bit float in and out, one channel.
  std::vector<std::string> args = {"-D", "-t", "f32", "-r", std::to_string(rate), "-c", "1",
                                   in_path.string(), "-t", "f32", out_path.string()};
  // sox reads effects after the output file, so they have to come last.
  args.insert(args.end(), effect_args.begin(), effect_args.end());
  if (!sorvani::testing::sox(args)) return {};
  return sorvani::testing::read_floats(out_path);
}

}  // namespace sorvani::dsp::testing
