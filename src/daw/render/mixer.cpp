/*
 * Turns one block of voice outputs into the master's samples. A gather step sums the voices into
 * one slot per bus plus a last, direct slot, process_bus works on a slot in place, and mix_master
 * sums the slots and runs the master's chain. Within a block the gather must come first and
 * mix_master after the last process_bus. Key entries point into the key copies and the voices'
 * outputs, so these must stay untouched until the master has run.
 */
#include "daw/render/mixer.h"

#include <algorithm>

namespace sorvani::render {

StereoBuffer block_buffer() {
  return StereoBuffer{std::vector<float>(kRenderBlockFrames, 0.0f),
                      std::vector<float>(kRenderBlockFrames, 0.0f)};
}

namespace {

void add_into(StereoBuffer& into, const float* left, const float* right, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    into.left[j] += left[j];
    into.right[j] += right[j];
  }
}

void clear(StereoBuffer& buffer, std::size_t n) {
  std::fill_n(buffer.left.begin(), n, 0.0f);
  std::fill_n(buffer.right.begin(), n, 0.0f);
}

// The direct slot is the last one: with 3 buses there are 4 slots, and a voice without a bus lands
// in slot 3. At least one slot must exist, or the subtraction wraps.
std::size_t voice_slot(const BusMixer& mixer, const Voice& voice) {
  return voice.bus_index.value_or(mixer.slots.size() - 1);
}

// Clears the slots, adds every output that sounded into its voice's slot
// in track order, and when keys are needed copies the bus inputs and
// points the key map at this block's signals. `output(i)` is voice i's
// VoiceOutput.
template <typename OutputOf>
void gather_with(BusMixer& mixer, std::span<const Voice> voices, OutputOf output, std::size_t n) {
  for (StereoBuffer& slot : mixer.slots) clear(slot, n);
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const VoiceOutput out = output(i);
    if (out.sounded) add_into(mixer.slots[voice_slot(mixer, voices[i])], out.left, out.right, n);
  }
  if (!mixer.need_keys) return;
  // Taken before any chain runs, because process_bus overwrites its slot; a muted bus therefore
  // still keys with its input.
  for (std::size_t b = 0; b < mixer.key_copies.size(); ++b) {
    std::copy_n(mixer.slots[b].left.begin(), n, mixer.key_copies[b].left.begin());
    std::copy_n(mixer.slots[b].right.begin(), n, mixer.key_copies[b].right.begin());
  }
  for (const BusMixer::KeySource& source : mixer.key_sources) {
    // An index past the voices yields an empty output, so its key is silent.
    const VoiceOutput voice = !source.bus && source.index < voices.size() ? output(source.index) : VoiceOutput{};
    if (source.bus) {
      const StereoBuffer& copy = mixer.key_copies[source.index];
      *source.entry = KeyBlock{{copy.left.data(), n}, {copy.right.data(), n}};
    } else if (voice.sounded) {
      *source.entry = KeyBlock{{voice.left, n}, {voice.right, n}};
    } else {
      *source.entry = KeyBlock{};  // silent in this block
    }
  }
}

}  // namespace

void gather_voices(BusMixer& mixer, std::span<Voice> voices, const std::vector<char>& sounded,
                   std::size_t n) {
  gather_with(mixer, voices, [&](std::size_t i) {
    return VoiceOutput{voices[i].left.data(), voices[i].right.data(), sounded[i] != 0};
  }, n);
}

void gather_outputs(BusMixer& mixer, std::span<const Voice> voices, std::span<const VoiceOutput> outputs,
                    std::size_t n) {
  gather_with(mixer, voices, [&](std::size_t i) { return outputs[i]; }, n);
}

void gather_slot(BusMixer& mixer, std::size_t slot, std::span<const Voice> voices,
                 std::span<const VoiceOutput> outputs, std::size_t n) {
  StereoBuffer& into = mixer.slots[slot];
  clear(into, n);
  // Float addition depends on order, so walking the voices as gather_with does keeps the sums the
  // same bit for bit.
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (outputs[i].sounded && voice_slot(mixer, voices[i]) == slot) {
      add_into(into, outputs[i].left, outputs[i].right, n);
    }
  }
}

void process_bus(BusMixer& mixer, std::size_t b, std::uint64_t start, std::size_t n) {
  StereoBuffer& slot = mixer.slots[b];
  StripChain& chain = mixer.bus_chains[b];
  if (!chain.enabled) {
    clear(slot, n);
    return;
  }
  // The position is unsigned and stops at zero: with a lag of 64, start 512 gives 448 and start 0
  // gives 0.
  const std::uint64_t lag = b < mixer.bus_lag.size() ? mixer.bus_lag[b] : 0;
  process_strip(chain, {slot.left.data(), n}, {slot.right.data(), n}, start >= lag ? start - lag : 0,
                &mixer.keys);
  if (b < mixer.alignment.size()) delay_block(mixer.alignment[b], slot.left.data(), slot.right.data(), n);
}

void mix_master(BusMixer& mixer, std::uint64_t start, std::size_t n) {
  clear(mixer.master, n);
  const std::size_t direct = mixer.slots.size() - 1;
  // The direct slot passes through no chain, so its delay is applied here, once per block.
  if (direct < mixer.alignment.size()) {
    StereoBuffer& slot = mixer.slots[direct];
    delay_block(mixer.alignment[direct], slot.left.data(), slot.right.data(), n);
  }
  // The slots are only read here, so each bus's processed output can still be taken afterwards.
  for (const StereoBuffer& slot : mixer.slots) add_into(mixer.master, slot.left.data(), slot.right.data(), n);
  if (!mixer.master_chain.enabled) {
    clear(mixer.master, n);
    return;
  }
  const std::uint64_t lag = mixer.master_lag;
  process_strip(mixer.master_chain, {mixer.master.left.data(), n}, {mixer.master.right.data(), n},
                start >= lag ? start - lag : 0, &mixer.keys);
}

}  // namespace sorvani::render
