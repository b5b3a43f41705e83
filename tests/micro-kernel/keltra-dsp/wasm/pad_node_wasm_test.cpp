// The browser's live pad module: it instantiates in Node with an empty
// import object, exports exactly the pad's functions and its memory, and
// sounds like the native build of the same node for a table of programs,
// pad moves and touches. The two builds use different maths libraries
// (glibc natively, wasi-libc in the module), so samples may differ in the
// last bits; they must agree within kTolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "keltra-dsp/src/pad_node.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/source_paths.h"

namespace sorvani::kdsp {
namespace {

// About 80 dB below full scale.
constexpr double kTolerance = 1e-4;

// One call of pad_node_process. n is the frame count asked for and may exceed kPadMaxBlock.
// case_line writes the fields in this order.
struct Call {
  std::uint32_t n;
  double frame, program, x, y, touch;
};

// The calls run in order on a single node, so glides and tails carry over from one to the next.
struct PadCase {
  std::string name;
  PadNodeSetup setup;
  std::vector<Call> calls;
};

// The same integer-only signal as the driver's, so both sides start equal.
float input_sample(int channel, std::uint64_t k) {
  // Integer remainders are exact in both builds, so the inputs cannot drift apart. Both channels
  // stay within 0.3 of zero; on the left, k = 1 gives 919 / 1000 - 0.5 = 0.419, times 0.6 is about
  // 0.251.
  return channel == 0 ? float((double((k * 7919) % 1000) / 1000 - 0.5) * 0.6)
                      : float((double((k * 104729) % 997) / 997 - 0.5) * 0.6);
}

// A pass of `count` quanta of 128 frames with a fixed program whose pad
// position and touch move along the way.
std::vector<Call> sweep(double program, int count, double touch_from, double touch_to) {
  std::vector<Call> calls;
  for (int q = 0; q < count; ++q) {
    // t stops one step short of 1: with 40 quanta it ends at 0.975, and a touch released over 60
    // ends at 1/60, not at 0.
    const double t = double(q) / count;
    calls.push_back({128, 128.0 * q, program, t, 1 - t, touch_from + (touch_to - touch_from) * t});
  }
  return calls;
}

std::vector<PadCase> cases() {
  std::vector<PadCase> list;
  for (int program = 0; program < 10; ++program)
    list.push_back({"program " + std::to_string(program), {48000, 120, 0, 0, 0}, sweep(program, 40, 0, 1)});
  list.push_back({"touch released", {44100, 97, 12345, 0, 0}, sweep(6, 60, 1, 0)});
  // 100 quanta are 12800 frames, more than the 9600-frame loop, so the position has to wrap during
  // the case.
  list.push_back({"looped repeat", {48000, 120, 1000, 9600, 500}, sweep(6, 100, 1, 1)});
  // Frame 0 lies 7000 before the start and folds to 13000 in the 20000-frame loop; the wrap to 0
  // comes at frame 7000.
  list.push_back({"looped slice", {48000, 133, 0, 20000, 7000}, sweep(7, 80, 1, 1)});
  // 2.4 rounds to program 2 and 2.5 to program 3, while 12 names no program. The tempo of 0 must
  // still give a node that sounds.
  list.push_back({"rounded programs and a pass-through", {48000, 0, 0, 0, 0},
                  {{128, 0, 2.4, 0.3, 0.7, 1}, {128, 128, 2.5, 0.3, 0.7, 1},
                   {128, 256, 12, 0.3, 0.7, 1}, {128, 384, 3, 0.9, 0.9, 1}}});
  list.push_back({"program switches mid-tail", {48000, 120, 0, 0, 0},
                  [] {
                    std::vector<Call> calls = sweep(4, 30, 1, 1);
                    // The first sweep covers 30 * 128 = 3840 frames, so the second is shifted by
                    // that much to keep the frame count continuous.
                    for (Call c : sweep(3, 30, 1, 0)) calls.push_back({c.n, c.frame + 3840, c.program, c.x, c.y, c.touch});
                    return calls;
                  }()});
  // The request for 3000 frames at 2049 is followed by a call at 4097, only 2048 later, since one
  // call handles at most one block.
  list.push_back({"odd block sizes", {96000, 174, 0, 0, 0},
                  {{1, 0, 5, 0.2, 0.8, 1}, {2048, 1, 5, 0.8, 0.2, 1}, {3000, 2049, 8, 0.5, 0.5, 1},
                   {77, 4097, 9, 1, 1, 0.5}}});
  return list;
}

// Plays a case on the native node and returns the output as left, right, left, right, the order in
// which the module's numbers are compared. A refused setup returns an empty list.
std::vector<double> run_native(const PadCase& c) {
  PadNode* node = pad_node_new(c.setup);
  std::vector<double> out;
  if (!node) return out;
  std::uint64_t k = 0;
  for (const Call& call : c.calls) {
    // Limits the copying to one plane and lets k advance only by frames that are really processed.
    // The node itself still receives the full call.n, so its own limit is tested too.
    const std::size_t m = std::min<std::size_t>(call.n, kPadMaxBlock);
    for (std::size_t i = 0; i < m; ++i, ++k) {
      node->io[i] = input_sample(0, k);
      node->io[kPadMaxBlock + i] = input_sample(1, k);
    }
    pad_node_process(*node, call.n, call.frame, call.program, call.x, call.y, call.touch);
    for (std::size_t i = 0; i < m; ++i) {
      out.push_back(node->io[2 * kPadMaxBlock + i]);
      out.push_back(node->io[3 * kPadMaxBlock + i]);
    }
  }
  pad_node_free(node);
  return out;
}

std::string case_line(const PadCase& c) {
  std::ostringstream line;
  // 17 significant digits bring a double back unchanged. The default of 6 would send 1/60 as
  // 0.0166667, and the two builds would play different moves.
  line.precision(17);
  line << c.setup.sample_rate << ' ' << c.setup.tempo << ' ' << c.setup.song_frame0 << ' '
       << c.setup.loop_len << ' ' << c.setup.start_frame;
  for (const Call& call : c.calls)
    line << '|' << call.n << ' ' << call.frame << ' ' << call.program << ' ' << call.x << ' '
         << call.y << ' ' << call.touch;
  return line.str();
}

// Reading stops at the first token that is not a number, so a garbled line shows up as a size
// mismatch.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

TEST(PadNodeModule, InstantiatesWithoutImportsAndSoundsLikeTheNativeNode) {
  const std::string module = SORVANI_PAD_WASM;
  if (module.empty()) GTEST_SKIP() << "the build made no WebAssembly module (no wasm32 toolchain)";
  if (testing::run_program({"node", "--version"}) != 0) GTEST_SKIP() << "node is not installed";

  const std::vector<PadCase> table = cases();
  testing::TempFolder dir;
  std::string text;
  for (const PadCase& c : table) text += case_line(c) + "\n";
  testing::write_text(dir / "cases.txt", text);
  const testing::ProgramOutput ran = testing::run_program_output(
      {"node", std::string(SORVANI_SOURCE_DIR) + "/tests/micro-kernel/keltra-dsp/wasm/pad_node_driver.mjs",
       module, (dir / "cases.txt").string()});
  ASSERT_EQ(ran.status, 0) << ran.err;

  // The driver prints the export names, then the import count, then one line of samples for each
  // case in table order.
  std::istringstream lines(ran.out);
  std::string exports, imports;
  std::getline(lines, exports);
  std::getline(lines, imports);
  EXPECT_EQ(exports,
            "kel_max_block kel_pad_buffer kel_pad_free kel_pad_new kel_pad_process kel_pad_set_start "
            "kel_params memory");
  EXPECT_EQ(imports, "0");

  for (const PadCase& c : table) {
    SCOPED_TRACE(c.name);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<double> wasm = numbers(line);
    const std::vector<double> native = run_native(c);
    // The comparison indexes both lists by the native length, so a mismatch must stop the test
    // here.
    ASSERT_EQ(wasm.size(), native.size());
    double worst = 0;
    double loudest = 0;
    for (std::size_t i = 0; i < native.size(); ++i) {
      worst = std::max(worst, std::fabs(wasm[i] - native[i]));
      loudest = std::max(loudest, std::fabs(native[i]));
    }
    EXPECT_LE(worst, kTolerance);
    // Two silent outputs would agree perfectly, so each case must also prove that it sounds.
    EXPECT_GT(loudest, 0.01) << "the case should make sound";
  }
}

}  // namespace
}  // namespace sorvani::kdsp
