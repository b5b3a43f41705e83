#pragma once
// The bus side of a render, shared by the session render and the project
// render: the voices of one block summed into their buses' inputs in track
// order (so the sum never depends on which thread rendered a voice), the
// block's sidechain keys, every bus through its chain, and the buses and
// the unrouted tracks through the master. Buffers are allocated once per
// render.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/render/strip_chain.h"
#include "daw/render/voice.h"
#include "records/session.h"

namespace sorvani::render {

struct StereoBuffer {
  std::vector<float> left;
  std::vector<float> right;
};

struct BusMixer {
  const Session* session = nullptr;
  std::vector<StripChain> bus_chains;  // session order
  StripChain master_chain;
  // Some bus or master compressor listens to a key.
  bool need_keys = false;
  // One input per bus, then the direct slot for tracks that feed no bus.
  std::vector<StereoBuffer> slots;
  StereoBuffer master;
  // The buses' inputs before their chains ran, for keys that name a bus.
  std::vector<StereoBuffer> key_copies;
  KeySignals keys;
};

BusMixer build_bus_mixer(const Session& session);

// Clears the slots and adds every voice that sounded in this block (per
// `sounded`, indexed like `voices`) into its bus's input or the direct
// slot, in track order; then, when keys are needed, copies the buses'
// inputs and builds the block's key map (tracks after their strips, then
// buses before theirs: a bus wins over a track of the same id).
void gather_voices(BusMixer& mixer, std::span<Voice> voices, const std::vector<char>& sounded,
                   std::size_t n);

// Runs bus `b` through its chain in place, or silences it when the bus is
// muted. Buses are independent of each other: they may run in parallel.
void process_bus(BusMixer& mixer, std::size_t b, std::uint64_t start, std::size_t n);

// Sums the buses (session order) and the direct slot into the master and
// runs the master's chain; a muted master is silence.
void mix_master(BusMixer& mixer, std::uint64_t start, std::size_t n);

}  // namespace sorvani::render
