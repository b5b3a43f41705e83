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

}  // namespace

void gather_voices(BusMixer& mixer, std::span<Voice> voices, const std::vector<char>& sounded,
                   std::size_t n) {
  const std::size_t direct = mixer.slots.size() - 1;
  for (StereoBuffer& slot : mixer.slots) clear(slot, n);
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (!sounded[i]) continue;
    const Voice& voice = voices[i];
    add_into(mixer.slots[voice.bus_index.value_or(direct)], voice.left.data(), voice.right.data(), n);
  }
  if (!mixer.need_keys) return;
  for (std::size_t b = 0; b < mixer.key_copies.size(); ++b) {
    std::copy_n(mixer.slots[b].left.begin(), n, mixer.key_copies[b].left.begin());
    std::copy_n(mixer.slots[b].right.begin(), n, mixer.key_copies[b].right.begin());
  }
  for (const BusMixer::KeySource& source : mixer.key_sources) {
    if (source.bus) {
      const StereoBuffer& copy = mixer.key_copies[source.index];
      *source.entry = KeyBlock{{copy.left.data(), n}, {copy.right.data(), n}};
    } else if (source.index < voices.size() && sounded[source.index]) {
      const Voice& voice = voices[source.index];
      *source.entry = KeyBlock{{voice.left.data(), n}, {voice.right.data(), n}};
    } else {
      *source.entry = KeyBlock{};  // silent in this block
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
  const std::uint64_t lag = b < mixer.bus_lag.size() ? mixer.bus_lag[b] : 0;
  process_strip(chain, {slot.left.data(), n}, {slot.right.data(), n}, start >= lag ? start - lag : 0,
                &mixer.keys);
  if (b < mixer.alignment.size()) delay_block(mixer.alignment[b], slot.left.data(), slot.right.data(), n);
}

void mix_master(BusMixer& mixer, std::uint64_t start, std::size_t n) {
  clear(mixer.master, n);
  const std::size_t direct = mixer.slots.size() - 1;
  if (direct < mixer.alignment.size()) {
    StereoBuffer& slot = mixer.slots[direct];
    delay_block(mixer.alignment[direct], slot.left.data(), slot.right.data(), n);
  }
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
