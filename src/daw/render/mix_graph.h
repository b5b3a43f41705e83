#pragma once
// The one audio graph: what a session or a live set becomes to be heard.
// The builder takes a graph spec (sources with their clips, strips and
// routing, buses, the master) and makes the voices and the bus mixer;
// every renderer (the project render, the session render and through it
// the pad bed and the plan render, the set render and the live mixer) runs
// the graph block by block with the steps below, so they all hear the same
// thing.
//
// A source either plays clips of a file or brings nodes of its own (a
// set's deck: its voice as a reader, its strip as a processor); the master
// may bring processors of its own too (a set's limiter). Nodes are the
// studio's block readers and processors, so the graph runs them as it runs
// a track's file and its inserts.
//
// Latency is compensated inside the graph: every processor reports its
// own, the voices of a bus are delayed to the slowest of them, the paths
// into the master to the slowest path, and the graph reports what the
// master still lags, which a runner skips. While no processor reports
// latency, every delay is empty and costs nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/render/mixer.h"
#include "daw/render/voice.h"
#include "records/session_fwd.h"
#include "records/strip.h"

namespace sorvani::render {

// The nodes of a source whose sound no clip of a file describes: a stereo
// reader whose frame k sounds at graph frame k, heard over [first, end)
// (silence outside), and processors that run before the strip's inserts.
struct SourceNodes {
  std::unique_ptr<audio::BlockReader> reader;
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  std::vector<std::unique_ptr<dsp::Processor>> processors;
};

// Processors of their own for the master, before its strip's inserts.
using MasterNodes = std::vector<std::unique_ptr<dsp::Processor>>;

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
  // Set for a source that brings its own nodes, in place of `file` and
  // `plan`: called once for each graph built, so every graph has its own.
  std::function<SourceNodes()> nodes;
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
  std::function<MasterNodes()> master_nodes;  // none: the master strip alone
  // Whether each block's samples are judged at every source and bus as well
  // as at the master (finite_check.h). A set's are judged at the master
  // alone: its limiter takes in what a broken track's samples bring, as
  // the set's mixer always has.
  bool judge_every_strip = true;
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
  std::uint32_t sample_rate = 48000;  // as in the spec
  // The sources' and buses' names, as a failure of their samples names them.
  std::vector<std::string> voice_names;
  std::vector<std::string> bus_names;
  bool judge_every_strip = true;  // as in the spec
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

// Receives the master's frames in order, a block's worth at a time, as its
// left and right samples (equal lengths, at least one frame).
using MasterSink = std::function<void(std::span<const float> left, std::span<const float> right)>;

// Runs the graph to hear frames [from, to) (graph frames, before the
// latency the master lags by), after `pre_roll` frames rendered and thrown
// away so that effects have settled at `from`, and hands them to `sink`.
// With `threads` above 1 the voices and buses of each block are shared out
// to that many workers; the samples are the same bits whatever the number.
// Each block is looked at before it is handed over (sample_fault_in_block):
// the first that holds samples no file can mean ends the run, and its text
// is the value; none when every frame was heard. Fails only when a worker
// failed. What was handed over stays handed.
Result<std::optional<std::string>> run_graph(MixGraph& graph, std::uint64_t from, std::uint64_t to,
                                             std::uint64_t pre_roll, std::size_t threads,
                                             const MasterSink& sink);

// Every voice's index, longest span first (ties keep source order), dealt
// to `workers` shares, every W-th voice to the same share, so the long
// tracks spread over the threads.
std::vector<std::vector<std::size_t>> deal_voices(const MixGraph& graph, std::size_t workers);

}  // namespace sorvani::render
