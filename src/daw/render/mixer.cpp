#include "daw/render/mixer.h"

#include <algorithm>

namespace sorvani::render {
namespace {

StereoBuffer block_buffer() {
  return StereoBuffer{std::vector<float>(kRenderBlockFrames, 0.0f),
                      std::vector<float>(kRenderBlockFrames, 0.0f)};
}

bool chain_listens(const StripChain& chain) {
  for (const auto& names : chain.key_names)
    if (!names.empty()) return true;
  return false;
}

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

BusMixer build_bus_mixer(const Session& session) {
  BusMixer mixer;
  mixer.session = &session;
  for (const Bus& bus : session.buses) {
    mixer.bus_chains.push_back(
        build_strip_chain(bus.strip, session.sample_rate, session.tempo, !bus.strip.mute, true));
  }
  mixer.master_chain = build_strip_chain(session.master, session.sample_rate, session.tempo,
                                         !session.master.mute, true);
  mixer.need_keys = chain_listens(mixer.master_chain);
  for (const StripChain& chain : mixer.bus_chains) mixer.need_keys = mixer.need_keys || chain_listens(chain);
  for (std::size_t b = 0; b <= session.buses.size(); ++b) mixer.slots.push_back(block_buffer());
  mixer.master = block_buffer();
  if (mixer.need_keys) {
    for (std::size_t b = 0; b < session.buses.size(); ++b) mixer.key_copies.push_back(block_buffer());
  }
  return mixer;
}

void gather_voices(BusMixer& mixer, std::span<Voice> voices, const std::vector<char>& sounded,
                   std::size_t n) {
  const std::size_t direct = mixer.slots.size() - 1;
  for (StereoBuffer& slot : mixer.slots) clear(slot, n);
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (!sounded[i]) continue;
    const Voice& voice = voices[i];
    add_into(mixer.slots[voice.bus_index.value_or(direct)], voice.left.data(), voice.right.data(), n);
  }
  mixer.keys.clear();
  if (!mixer.need_keys) return;
  for (std::size_t b = 0; b < mixer.key_copies.size(); ++b) {
    std::copy_n(mixer.slots[b].left.begin(), n, mixer.key_copies[b].left.begin());
    std::copy_n(mixer.slots[b].right.begin(), n, mixer.key_copies[b].right.begin());
  }
  const Session& session = *mixer.session;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (!sounded[i]) continue;
    const Voice& voice = voices[i];
    mixer.keys.insert_or_assign(session.tracks[voice.track_index].id,
                                KeyBlock{{voice.left.data(), n}, {voice.right.data(), n}});
  }
  for (std::size_t b = 0; b < mixer.key_copies.size(); ++b) {
    const StereoBuffer& copy = mixer.key_copies[b];
    mixer.keys.insert_or_assign(session.buses[b].id,
                                KeyBlock{{copy.left.data(), n}, {copy.right.data(), n}});
  }
}

void process_bus(BusMixer& mixer, std::size_t b, std::uint64_t start, std::size_t n) {
  StereoBuffer& slot = mixer.slots[b];
  StripChain& chain = mixer.bus_chains[b];
  if (!chain.enabled) {
    clear(slot, n);
    return;
  }
  process_strip(chain, {slot.left.data(), n}, {slot.right.data(), n}, start, &mixer.keys);
}

void mix_master(BusMixer& mixer, std::uint64_t start, std::size_t n) {
  clear(mixer.master, n);
  for (const StereoBuffer& slot : mixer.slots) add_into(mixer.master, slot.left.data(), slot.right.data(), n);
  if (!mixer.master_chain.enabled) {
    clear(mixer.master, n);
    return;
  }
  process_strip(mixer.master_chain, {mixer.master.left.data(), n}, {mixer.master.right.data(), n},
                start, &mixer.keys);
}

}  // namespace sorvani::render
