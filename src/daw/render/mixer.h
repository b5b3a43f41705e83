#pragma once
// The bus side of the graph: the voices of one block summed into their
// buses' inputs in track order (so the sum never depends on which thread
// rendered a voice), the block's sidechain keys, every bus through its
// chain, and the buses and the unrouted tracks through the master. Buffers
// are allocated once per render; the graph builder (mix_graph.h) makes it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/render/strip_chain.h"
#include "daw/render/voice.h"
#include "records/session_fwd.h"

namespace sorvani::render {

struct StereoBuffer {
  std::vector<float> left;
  std::vector<float> right;
};

// A silent buffer of one render block on each side.
StereoBuffer block_buffer();

struct BusMixer {
  std::vector<StripChain> bus_chains;  // session order
  // Per slot (every bus, then the direct slot): the delay that lines it up
  // with the slowest path into the master.
  std::vector<LatencyLine> alignment;
  // Per bus, and for the master: how far its input lags the graph's
  // position, so its windows and automation meet the frames they name.
  std::vector<std::uint64_t> bus_lag;
  std::uint64_t master_lag = 0;
  StripChain master_chain;
  // Some bus or master compressor listens to a key.
  bool need_keys = false;
  // One input per bus, then the direct slot for tracks that feed no bus.
  std::vector<StereoBuffer> slots;
  StereoBuffer master;
  // The buses' inputs before their chains ran, for keys that name a bus.
  std::vector<StereoBuffer> key_copies;
  // The key map, made once with an entry for every track and bus id (a bus
  // wins over a track of the same id); each block only points the entries
  // at that block's signals, so no block builds the map anew.
  KeySignals keys;
  struct KeySource {
    KeyBlock* entry = nullptr;
    bool bus = false;
    std::size_t index = 0;  // the track's or the bus's position in the session
  };
  std::vector<KeySource> key_sources;
};

// Clears the slots and adds every voice that sounded in this block (per
// `sounded`, indexed like `voices`) into its bus's input or the direct
// slot, in track order; then, when keys are needed, copies the buses'
// inputs and points the key map at this block (tracks after their strips,
// buses before theirs; a track that did not sound keys silence).
void gather_voices(BusMixer& mixer, std::span<Voice> voices, const std::vector<char>& sounded,
                   std::size_t n);

// A voice's output of one block kept apart from the voice, so that the
// voice may render its next block while this one is mixed.
struct VoiceOutput {
  const float* left = nullptr;
  const float* right = nullptr;
  bool sounded = false;
};

// As gather_voices, from the outputs given (indexed like `voices`).
void gather_outputs(BusMixer& mixer, std::span<const Voice> voices, std::span<const VoiceOutput> outputs,
                    std::size_t n);

// One slot's part of gather_outputs without the keys: clears slot `slot`
// and adds the outputs of the voices that feed it, in track order. Slots
// are independent of each other, so each may be gathered on its own
// thread; the sums are those of gather_outputs.
void gather_slot(BusMixer& mixer, std::size_t slot, std::span<const Voice> voices,
                 std::span<const VoiceOutput> outputs, std::size_t n);

// Runs bus `b` through its chain in place, or silences it when the bus is
// muted. Buses are independent of each other: they may run in parallel.
void process_bus(BusMixer& mixer, std::size_t b, std::uint64_t start, std::size_t n);

// Sums the buses (session order) and the direct slot into the master and
// runs the master's chain; a muted master is silence.
void mix_master(BusMixer& mixer, std::uint64_t start, std::size_t n);

}  // namespace sorvani::render
