#pragma once
// The one audio graph: what a session (or, later, a set) becomes to be
// heard. The builder takes a graph spec (sources with their clips, strips
// and routing, buses, the master) and makes the voices and the bus mixer;
// every renderer (the project render, the session render and through it
// the pad bed and the plan render) runs the graph block by block with the
// steps below, so they all hear the same thing.
//
// Latency is compensated inside the graph: the voices of a bus are delayed
// to the slowest of them, the paths into the master to the slowest path,
// and the graph reports what the master still lags, which a runner skips.
// While no processor reports latency, every delay is empty and costs
// nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/render/mixer.h"
#include "daw/render/voice.h"
#include "records/session.h"

namespace sorvani::render {

// One source of sound: a track with its file, clips, strip and routing.
struct SourceSpec {
  std::string id;
  std::string name;
  std::string file;  // opened only when the source is audible
  bool audible = false;
  Strip strip;
  std::vector<ClipSpan> plan;
  std::string bus_id;               // as the source names it
  std::optional<std::size_t> bus;   // none: straight to the master
};

struct BusSpec {
  std::string id;
  std::string name;
  Strip strip;
};

// What a graph is built from, whatever document it came from.
struct GraphSpec {
  std::uint32_t sample_rate = 48000;
  double tempo = 120.0;
  std::uint64_t tail = 0;  // frames a source keeps sounding after its last clip
  std::vector<SourceSpec> sources;
  std::vector<BusSpec> buses;
  Strip master;
};

// The spec of a session: one source per track in track order, mute and
// solo decided (a soloed track, or any track of a soloed bus, plays; with
// nothing soloed every unmuted track does).
GraphSpec session_graph_spec(const Session& session);

struct MixGraph {
  std::vector<Voice> voices;  // one per source, in source order
  BusMixer mixer;
  // Which voices sounded in the current block, indexed like `voices`.
  std::vector<char> sounded;
  // Frames by which the master's output lags the graph's position.
  std::uint64_t latency = 0;
  std::uint64_t tail = 0;  // as in the spec
};

// Builds the graph. Problems (a file that does not open, a bus that does
// not exist, a key that names nothing) are notes in the order they arise,
// never failures.
MixGraph build_mix_graph(const GraphSpec& spec, std::vector<std::string>& notes);

// Lines up the graph's paths after its processors changed: the delays of
// the voices and of the slots into the master, and the graph's latency.
// The builder calls it; a caller that adds processors calls it again
// before the first block.
void align_latency(MixGraph& graph);

// The steps of one block of `n` frames (at most kRenderBlockFrames) at
// graph position `start`: render the voices (any share of them, on any
// thread), then mix: the buses (in parallel if the caller likes) and the
// master, whose output is then in graph.mixer.master.
void render_voices(MixGraph& graph, std::span<const std::size_t> which, std::uint64_t start,
                   std::size_t n);
void gather_block(MixGraph& graph, std::size_t n);
void process_bus_block(MixGraph& graph, std::size_t bus, std::uint64_t start, std::size_t n);
void mix_master_block(MixGraph& graph, std::uint64_t start, std::size_t n);

// All of one block's steps on the caller's thread.
void run_block(MixGraph& graph, std::uint64_t start, std::size_t n);

// Every voice's index, longest span first (ties keep source order), dealt
// to `workers` shares, every W-th voice to the same share, so the long
// tracks spread over the threads.
std::vector<std::vector<std::size_t>> deal_voices(const MixGraph& graph, std::size_t workers);

}  // namespace sorvani::render
