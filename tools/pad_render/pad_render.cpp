// Renders the live pad node of the native DSP library over a fixed signal,
// call by call, so a test can hold another build of the node (the browser's
// worklet over the WebAssembly module) against it:
//   pad_render < cases.txt
// One case a line:
//   sample_rate tempo song_frame0 loop_len start_frame channels|n frame program x y touch|...
// The input is input_sample below (channels 1: the right input is the left
// one, as the worklet does for a mono source). Per case, one output line
// with every output frame, left and right in turn, in the shortest decimal
// form that reads back to the same float.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "keltra-dsp/src/pad_node.h"

namespace {

using sorvani::kdsp::kPadMaxBlock;
using sorvani::kdsp::PadNode;
using sorvani::kdsp::PadNodeSetup;

// Integer arithmetic up to the one division, so any build of the same
// formula makes the same floats.
float input_sample(int channel, std::uint64_t k) {
  return channel == 0 ? float((double((k * 7919) % 1000) / 1000 - 0.5) * 0.6)
                      : float((double((k * 104729) % 997) / 997 - 0.5) * 0.6);
}

struct PadRenderCall {
  std::uint32_t n = 0;
  double frame = 0, program = 0, x = 0, y = 0, touch = 0;
};

std::vector<std::string> split_on(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

void append_float(std::string& out, float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

bool render_case(const std::string& line, std::string& out) {
  const std::vector<std::string> parts = split_on(line, '|');
  if (parts.empty()) return false;
  PadNodeSetup setup;
  int channels = 2;
  std::istringstream head(parts[0]);
  if (!(head >> setup.sample_rate >> setup.tempo >> setup.song_frame0 >> setup.loop_len >>
        setup.start_frame >> channels))
    return false;
  PadNode* node = sorvani::kdsp::pad_node_new(setup);
  if (!node) return false;
  std::uint64_t k = 0;
  bool first = true;
  for (std::size_t c = 1; c < parts.size(); ++c) {
    PadRenderCall call;
    std::istringstream in(parts[c]);
    if (!(in >> call.n >> call.frame >> call.program >> call.x >> call.y >> call.touch)) {
      sorvani::kdsp::pad_node_free(node);
      return false;
    }
    const std::size_t m = std::min<std::size_t>(call.n, kPadMaxBlock);
    for (std::size_t i = 0; i < m; ++i, ++k) {
      node->io[i] = input_sample(0, k);
      node->io[kPadMaxBlock + i] = channels == 1 ? node->io[i] : input_sample(1, k);
    }
    sorvani::kdsp::pad_node_process(*node, call.n, call.frame, call.program, call.x, call.y,
                                    call.touch);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t side = 2; side < 4; ++side) {
        if (!first) out += ' ';
        first = false;
        append_float(out, node->io[side * kPadMaxBlock + i]);
      }
    }
  }
  sorvani::kdsp::pad_node_free(node);
  return true;
}

}  // namespace

int main() {
  std::string line;
  int number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string out;
    if (!render_case(line, out)) {
      std::fprintf(stderr, "pad_render: line %d is not a case\n", number);
      return 2;
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
