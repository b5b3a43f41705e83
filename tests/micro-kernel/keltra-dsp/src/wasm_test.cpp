// The operators, the chain and the pad programs build for wasm32 as the
// browser's module will (clang, no exceptions, no entry point), and the
// module needs no imports: Node instantiates it with an empty import object
// and runs a delay over an impulse. Skipped where the WebAssembly tools are
// not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/source_paths.h"

namespace sorvani::kdsp {
namespace {

constexpr std::string_view kProbe = R"(
#include "keltra-dsp/src/chain.h"
#include "keltra-dsp/src/pad.h"
using namespace sorvani::kdsp;
static float io[4][2048];
// Where the delay's repeat of an impulse lands, summed with a pad value.
__attribute__((export_name("probe"))) double probe() {
  OperatorStage stage = initial_param_values(*find_operator_spec("delay"));
  stage.values[0] = 0.0625;  // beats: 1500 frames at 120 BPM and 48 kHz
  stage.values[1] = 0;
  OperatorChain chain;
  if (!build_operator_chain({48000, 120, 0}, {&stage, 1}, chain).ok()) return -1;
  io[0][0] = 1;
  process_operator_chain(chain, {io[0], 2048}, {io[1], 2048}, {io[2], 2048}, {io[3], 2048});
  return io[2][1500] + params_of(3, 1, 0.5, 24000).frames;
}
)";

bool tool_missing(const std::vector<std::string>& argv) {
  return testing::run_program(argv) != 0;
}

TEST(WasmBuild, TheModuleNeedsNoImports) {
  if (tool_missing({"clang++-14", "--version"}) || tool_missing({"node", "--version"}))
    GTEST_SKIP() << "clang++-14 or node is not installed";
  testing::TempFolder dir;
  // The wasm32 C++ library and linker (Debian's wasi-libc, libc++-14-dev-wasm32,
  // libclang-rt-14-dev-wasm32, lld-14) may be missing on this machine.
  testing::write_text(dir / "headers.cpp", "#include <cmath>\n#include <cstddef>\nint main() { return 0; }\n");
  if (tool_missing({"clang++-14", "--target=wasm32-wasi", "-o", (dir / "headers.wasm").string(),
                    (dir / "headers.cpp").string()}))
    GTEST_SKIP() << "no wasm32 toolchain for clang++-14";
  testing::write_text(dir / "probe.cpp", kProbe);
  const std::string source = std::string(SORVANI_SOURCE_DIR) + "/micro-kernel/keltra-dsp/src/";
  std::vector<std::string> build = {"clang++-14", "--target=wasm32-wasi", "-std=c++20", "-O2",
                                    "-fno-exceptions", "-nostartfiles", "-Wl,--no-entry",
                                    "-I" + std::string(SORVANI_SOURCE_DIR) + "/micro-kernel",
                                    "-o", (dir / "probe.wasm").string(), (dir / "probe.cpp").string()};
  for (const char* file : {"primitives.cpp", "ops.cpp", "chain.cpp", "pad.cpp"})
    build.push_back(source + file);
  const testing::ProgramOutput built = testing::run_program_output(build);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string script =
      "const fs = require('fs');"
      "WebAssembly.instantiate(fs.readFileSync(process.argv[1]), {})"
      ".then(m => console.log(m.instance.exports.probe()))"
      ".catch(e => { console.error(e.message); process.exit(1); });";
  const testing::ProgramOutput ran =
      testing::run_program_output({"node", "-e", script, (dir / "probe.wasm").string()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "48000.80000001192\n") << "the repeat at 0.8 (as a float) plus 2 beats of 24000 frames";
}

}  // namespace
}  // namespace sorvani::kdsp
