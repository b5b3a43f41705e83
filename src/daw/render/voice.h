#pragma once
// A track made ready to render: its strip as a chain, its clips planned
// with short fades at the cut edges, its file open as a stream, and where
// it is routed. A voice renders one block at a time into its own two
// buffers. The graph builder (mix_graph.h) makes the voices.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/render/strip_chain.h"
#include "daw/render/track_stream.h"
#include "records/session_fwd.h"

namespace sorvani::render {

// One clip of the plan: where it plays and which of its edges fade.
struct ClipSpan {
  std::uint64_t start = 0;
  std::uint64_t source = 0;
  std::uint64_t length = 0;
  bool fade_in = false;
  bool fade_out = false;
};

struct Voice {
  StripChain chain;  // enabled: the track is audible
  std::vector<ClipSpan> plan;
  std::vector<float> left;   // kRenderBlockFrames each, reused every block
  std::vector<float> right;
  std::optional<TrackStream> stream;  // none: not audible, or it did not open
  std::size_t track_index = 0;
  std::optional<std::size_t> bus_index;  // none: straight to the master
  std::uint64_t fade_frames = 1;
  std::uint64_t first_start = 0;
  std::uint64_t last_end = 0;
  std::uint64_t end_with_tail = 0;
  // Lines the voice up with the slowest voice of its bus.
  LatencyLine alignment;
};

// Frames of the session's tail: sample rate x tail seconds, none when
// negative, saturating.
std::uint64_t tail_frames(const Session& session);

// Plans a track's clips: only cut edges fade (a clip that starts at the
// file's start, ends at its end, or runs on seamlessly from its neighbour
// keeps that edge).
std::vector<ClipSpan> plan_clips(const Track& track);

// Renders frames [start, start + n) of the voice into its buffers (n at
// most kRenderBlockFrames). False when the voice is silent there and its
// buffers must not be mixed.
bool render_voice_block(Voice& voice, std::uint64_t start, std::size_t n);

}  // namespace sorvani::render
