#pragma once
// A mix strip (a track's, a bus's or the master's) made ready to render:
// its inserts built as processors, the sidechain keys of its compressors,
// the windows in which an insert is heard, the gain and mute automation,
// and its fader and pan as two channel gains. The chain processes one block
// of stereo audio at a time, in place, and carries the processors' state
// from block to block.
//
// Positions are session frames counted from frame 0; samples are 32-bit
// floats in separate left and right buffers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "daw/dsp/processor.h"
#include "records/strip.h"

namespace sorvani::render {

// The longest block anything in a render is given.
inline constexpr std::size_t kRenderBlockFrames = 16384;

// One block's worth of a signal that a compressor may listen to.
struct KeyBlock {
  std::span<const float> left;
  std::span<const float> right;
};

// The sidechain keys of one block: a track's or a bus's id to its signal
// in this block. Made fresh for every block; names match exactly.
using KeySignals = std::unordered_map<std::string, KeyBlock>;

// Frames from..to (both included) of a window or an automation event.
struct FrameSpan {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

struct GainEvent {
  FrameSpan span;
  float factor = 1.0f;  // 10^(db/20) for a gain lane, 0 for a mute lane
};

// A delay of a few frames on a stereo signal, run a block at a time: how
// the graph lines up paths whose processors lag by different amounts.
struct LatencyLine {
  std::vector<float> left;  // empty: no delay
  std::vector<float> right;
  std::size_t at = 0;
};
LatencyLine latency_line(std::uint64_t frames);
void delay_block(LatencyLine& line, float* left, float* right, std::size_t n);

struct StripChain {
  std::vector<std::unique_ptr<dsp::Processor>> processors;
  // Per processor, in the same order: its sidechain key names, and the
  // windows of the "insert" lanes that point at it.
  std::vector<std::vector<std::string>> key_names;
  std::vector<std::vector<FrameSpan>> windows;
  std::vector<GainEvent> gain_events;
  std::uint64_t ramp = 1;  // frames over which windows and events fade
  float left_gain = 1.0f;
  float right_gain = 1.0f;
  // Whether the owner sounds at all; the chain keeps it for its callers.
  bool enabled = true;
  dsp::Transport transport;  // handed to every processor with each block
  // Per processor with windows and latency: the dry signal delayed to meet
  // the processor's output.
  std::vector<LatencyLine> dry_lines;
  std::uint64_t latency = 0;  // what the processors report, summed
  // Scratch, grown to the block length on first use and kept.
  std::vector<float> key_left, key_right, dry_left, dry_right;
};

// Builds the chain of a strip. With keys not allowed (tracks), a
// compressor that names sidechain keys is left out. Never fails.
StripChain build_strip_chain(const Strip& strip, std::uint32_t sample_rate, double tempo,
                             bool enabled, bool keys_allowed);

// Processes one block in place: every processor (faded against the dry
// signal by its windows), then gain automation, fader and pan. `start` is
// the session frame of the block's first sample; `keys` is null for track
// voices. Both blocks have the same length.
void process_strip(StripChain& chain, std::span<float> left, std::span<float> right,
                   std::uint64_t start, const KeySignals* keys);

// The weight of a window at frame t with the chain's ramp: 1 inside it,
// fading linearly to 0 over `ramp` frames on both sides.
float window_weight(std::uint64_t t, const FrameSpan& window, std::uint64_t ramp);

// Puts `processors` before the chain's own, in order, with no keys and no
// windows, and lines the dry signals up again.
void add_leading_processors(StripChain& chain,
                            std::vector<std::unique_ptr<dsp::Processor>> processors);

// Gives each windowed processor that lags a line for its dry signal, so
// the fade between dry and processed meets the same frames. Called by the
// builder, and again by a caller that adds processors.
void align_dry_signals(StripChain& chain);

// Frames by which the chain's output lags its input: the sum of what its
// processors report.
std::uint64_t chain_latency(const StripChain& chain);

// The sidechain names of a compressor insert; empty for any other effect.
const std::vector<std::string>& insert_key_names(const Insert& insert);

}  // namespace sorvani::render
