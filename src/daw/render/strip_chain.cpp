/*
 * Runs a strip's audio in place, block by block: each processor in turn, then gain, pan and gain
 * automation. Building a chain fills lists that run in parallel, so one index finds a processor,
 * its key names, its windows and its dry delay line. Processing carries delay lines over from
 * block to block and reuses scratch buffers held in the chain, so blocks must come in order and a
 * chain serves one caller at a time. Whenever processors or windows change, the latency and the
 * dry lines have to be worked out again.
 */
#include "daw/render/strip_chain.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <utility>
#include <type_traits>
#include <variant>

#include "daw/render/frame_math.h"

namespace sorvani::render {
namespace {

// True when the span, widened by the ramp on both sides, may touch the
// block [start, start + n): outside of that its weight is 0 on every frame.
bool touches_block(const FrameSpan& span, std::uint64_t ramp, std::uint64_t start, std::size_t n) {
  // With ramp 480 and a span ending at 2000, a block starting at 2479 touches and one at 2480 does
  // not. The sums saturate so that a span open to the largest frame number does not wrap round to
  // a small one.
  return start < saturating_add(span.to, ramp) && span.from < saturating_add(start + n, ramp);
}

// Buffers never shrink, so after a long block they may be longer than the current one: callers go
// by `n`, not by the buffer's size.
void grow(std::vector<float>& buffer, std::size_t n) {
  if (buffer.size() < n) buffer.resize(n);
}

// Sums the signals of all the names into one stereo key. The buffers are shared by the chain's
// processors, so they are cleared first, or an earlier processor's key would leak in.
void fill_keys(StripChain& chain, const std::vector<std::string>& names, std::size_t n,
               const KeySignals* keys) {
  grow(chain.key_left, n);
  grow(chain.key_right, n);
  std::fill_n(chain.key_left.begin(), n, 0.0f);
  std::fill_n(chain.key_right.begin(), n, 0.0f);
  if (keys == nullptr || keys->empty()) return;
  for (const std::string& name : names) {
    auto found = keys->find(name);
    if (found == keys->end()) continue;  // a name without a signal keys silence
    const KeyBlock& key = found->second;
    // A key shorter than the block leaves the remaining frames silent.
    const std::size_t count = std::min({key.left.size(), key.right.size(), n});
    for (std::size_t j = 0; j < count; ++j) {
      chain.key_left[j] += key.left[j];
      chain.key_right[j] += key.right[j];
    }
  }
}

void run_processor(StripChain& chain, std::size_t index, std::span<float> left,
                   std::span<float> right, std::uint64_t start, const KeySignals* keys) {
  dsp::Processor& processor = *chain.processors[index];
  const std::vector<std::string>& names = chain.key_names[index];
  dsp::ProcessContext context;
  context.left = left;
  context.right = right;
  context.position = start;
  context.transport = chain.transport;
  if (!names.empty()) {
    const std::size_t n = left.size();
    fill_keys(chain, names, n, keys);
    context.key_left = std::span<const float>(chain.key_left.data(), n);
    context.key_right = std::span<const float>(chain.key_right.data(), n);
    // Set even when no name had a signal, so the processor can tell a silent key from having no
    // key.
    context.keyed = true;
  }
  processor.process(context);
}

// The processor keeps running outside its windows; only its output is
// faded against the dry signal there.
void run_windowed(StripChain& chain, std::size_t index, std::span<float> left,
                  std::span<float> right, std::uint64_t start, const KeySignals* keys) {
  const std::size_t n = left.size();
  grow(chain.dry_left, n);
  grow(chain.dry_right, n);
  // The processor overwrites its input, so the dry signal has to be saved before it runs.
  std::copy(left.begin(), left.end(), chain.dry_left.begin());
  std::copy(right.begin(), right.end(), chain.dry_right.begin());
  // The dry signal is held back by the processor's own latency, so the fade mixes matching frames.
  // A chain without latency has no lines at all.
  if (index < chain.dry_lines.size()) {
    delay_block(chain.dry_lines[index], chain.dry_left.data(), chain.dry_right.data(), n);
  }
  run_processor(chain, index, left, right, start, keys);
  const std::vector<FrameSpan>& windows = chain.windows[index];
  for (std::size_t j = 0; j < n; ++j) {
    float w = 0.0f;
    // The largest weight counts, so overlapping windows act as their union and never push the mix
    // past fully wet.
    for (const FrameSpan& window : windows) w = std::max(w, window_weight(start + j, window, chain.ramp));
    left[j] = chain.dry_left[j] + (left[j] - chain.dry_left[j]) * w;
    right[j] = chain.dry_right[j] + (right[j] - chain.dry_right[j]) * w;
  }
}

void apply_gains(const StripChain& chain, std::span<float> left, std::span<float> right,
                 std::uint64_t start) {
  const std::size_t n = left.size();
  bool automated = false;
  for (const GainEvent& event : chain.gain_events) {
    if (touches_block(event.span, chain.ramp, start, n)) {
      automated = true;
      break;
    }
  }
  // Events that do not touch the block multiply every frame by exactly 1,
  // so the plain gains give the same samples.
  if (!automated) {
    for (std::size_t j = 0; j < n; ++j) {
      left[j] = chain.left_gain * left[j];
      right[j] = chain.right_gain * right[j];
    }
    return;
  }
  for (std::size_t j = 0; j < n; ++j) {
    float f = 1.0f;
    for (const GainEvent& event : chain.gain_events) {
      // Weight fades the factor towards 1, and overlapping events multiply. A mute (factor 0) at
      // weight 0.25 gives 1 - 0.25 = 0.75.
      f *= 1.0f + (event.factor - 1.0f) * window_weight(start + j, event.span, chain.ramp);
    }
    left[j] = f * chain.left_gain * left[j];
    right[j] = f * chain.right_gain * right[j];
  }
}

}  // namespace

// The reference points into `insert` or at a static empty list, so it must not outlive the insert.
const std::vector<std::string>& insert_key_names(const Insert& insert) {
  static const std::vector<std::string> none;
  if (const auto* compressor = std::get_if<CompressorParams>(&insert.effect)) return compressor->sidechain;
  return none;
}

LatencyLine latency_line(std::uint64_t frames) {
  LatencyLine line;
  line.left.assign(static_cast<std::size_t>(frames), 0.0f);
  line.right.assign(static_cast<std::size_t>(frames), 0.0f);
  return line;
}

// A ring buffer: each swap hands out the sample stored `length` frames ago and stores the new one.
// A fresh line of length 3 fed 1, 2, 3, 4 gives 0, 0, 0, 1. The place in the ring carries over to
// the next block.
void delay_block(LatencyLine& line, float* left, float* right, std::size_t n) {
  const std::size_t length = line.left.size();
  if (length == 0) return;
  for (std::size_t j = 0; j < n; ++j) {
    std::swap(line.left[line.at], left[j]);
    std::swap(line.right[line.at], right[j]);
    if (++line.at == length) line.at = 0;
  }
}

// The fades lie outside the window, which has full weight throughout. For [1000, 2000) with ramp
// 480, frame 520 weighs 0, frame 880 weighs 1 - 120/480 = 0.75, and frame 2120 again 0.75.
float window_weight(std::uint64_t t, const FrameSpan& window, std::uint64_t ramp) {
  if (saturating_add(t, ramp) <= window.from || t >= saturating_add(window.to, ramp)) return 0.0f;
  const float r = static_cast<float>(ramp);
  const float a = t < window.from ? 1.0f - static_cast<float>(window.from - t) / r : 1.0f;
  const float b = t >= window.to ? 1.0f - static_cast<float>(t - window.to) / r : 1.0f;
  return std::clamp(std::min(a, b), 0.0f, 1.0f);
}

StripChain build_strip_chain(const Strip& strip, std::uint32_t sample_rate, double tempo,
                             bool enabled, bool keys_allowed) {
  StripChain chain;
  // `position` counts skipped inserts too, because automation lanes name an insert by its place in
  // the strip, not in the chain.
  for (std::size_t position = 0; position < strip.inserts.size(); ++position) {
    const Insert& insert = strip.inserts[position];
    if (insert.bypass) continue;
    const std::vector<std::string>& names = insert_key_names(insert);
    if (!keys_allowed && !names.empty()) continue;
    chain.processors.push_back(dsp::build_insert_processor(insert.effect, sample_rate, tempo));
    chain.key_names.push_back(names);
    std::vector<FrameSpan> windows;
    for (const Automation& lane : strip.automation) {
      const auto* target = std::get_if<InsertLane>(&lane.change);
      if (target != nullptr && target->index == position) windows.push_back({lane.from, lane.to});
    }
    // Pushed even when empty, to keep the lists parallel; an empty list means the processor is
    // always heard.
    chain.windows.push_back(std::move(windows));
  }
  for (const Automation& lane : strip.automation) {
    if (const auto* gain = std::get_if<GainLane>(&lane.change)) {
      chain.gain_events.push_back(
          {{lane.from, lane.to}, static_cast<float>(std::pow(10.0, gain->db / 20.0))});
    } else if (std::holds_alternative<MuteLane>(lane.change)) {
      chain.gain_events.push_back({{lane.from, lane.to}, 0.0f});
    }
  }
  // A hundredth of a second: 480 frames at 48000. The floor of 1 keeps the ramp from being 0 at
  // rates below 100.
  chain.ramp = std::max<std::uint64_t>(1, sample_rate / 100);

  // Equal power with unity at the centre: +3 dB on the side the signal is
  // panned to.
  const double pan = std::isnan(strip.pan) ? 0.0 : std::clamp(strip.pan, -1.0, 1.0);
  // Pan -1 to 1 maps to 0 to a quarter turn. At pan 0.5, before the strip's gain, left is about
  // 0.54 and right about 1.31.
  const double angle = (pan + 1.0) * std::numbers::pi * 0.25;
  const double gain = std::pow(10.0, strip.gain_db / 20.0);
  chain.left_gain = static_cast<float>(std::cos(angle) * std::numbers::sqrt2 * gain);
  chain.right_gain = static_cast<float>(std::sin(angle) * std::numbers::sqrt2 * gain);
  chain.enabled = enabled;
  chain.transport.tempo = tempo;
  // Comes last because it reads both the processors and their windows.
  align_dry_signals(chain);
  return chain;
}

// `chain.enabled` is not looked at here; that is left to the caller. With a latency of 64, a block
// at 512 takes its gains from frame 448, and blocks starting before the latency take them from
// frame 0.
void process_strip(StripChain& chain, std::span<float> left, std::span<float> right,
                   std::uint64_t start, const KeySignals* keys) {
  for (std::size_t i = 0; i < chain.processors.size(); ++i) {
    if (chain.windows[i].empty()) {
      run_processor(chain, i, left, right, start, keys);
    } else {
      run_windowed(chain, i, left, right, start, keys);
    }
  }
  // The gains act on the processors' output, which lags their input.
  apply_gains(chain, left, right, start >= chain.latency ? start - chain.latency : 0);
}

// Latencies add up because the processors run in series. The lines are rebuilt as silence, so a
// call in the middle of a render would drop the dry audio they hold.
void align_dry_signals(StripChain& chain) {
  chain.dry_lines.clear();
  chain.latency = 0;
  for (const auto& processor : chain.processors) {
    chain.latency = saturating_add(chain.latency, processor->latency_frames());
  }
  if (chain.latency == 0) return;
  for (std::size_t i = 0; i < chain.processors.size(); ++i) {
    const bool windowed = i < chain.windows.size() && !chain.windows[i].empty();
    // A processor without windows gets an empty line, which passes audio through, so that indexes
    // still match.
    chain.dry_lines.push_back(latency_line(windowed ? chain.processors[i]->latency_frames() : 0));
  }
}

// The new processors run before the strip's inserts, without keys or windows. Key names and
// windows are shifted by the same count, or the inserts would pick up each other's.
void add_leading_processors(StripChain& chain,
                            std::vector<std::unique_ptr<dsp::Processor>> processors) {
  const std::size_t count = processors.size();
  if (count == 0) return;
  chain.processors.insert(chain.processors.begin(), std::make_move_iterator(processors.begin()),
                          std::make_move_iterator(processors.end()));
  chain.key_names.insert(chain.key_names.begin(), count, std::vector<std::string>{});
  chain.windows.insert(chain.windows.begin(), count, std::vector<FrameSpan>{});
  align_dry_signals(chain);
}

std::uint64_t chain_latency(const StripChain& chain) { return chain.latency; }

}  // namespace sorvani::render
