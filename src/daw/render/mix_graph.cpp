/*
 * Builds the graph of voices, buses and master that a render mixes through, and runs it block by
 * block. session_graph_spec reduces a session to a GraphSpec, build_mix_graph makes the voices and
 * the mixer from it, and align_latency delays the faster paths so that they meet the slowest.
 * run_graph then walks the timeline and hands the kept frames to a sink. Within a block the order
 * is fixed: voices, gathering, buses, master, since each stage works on what the one before it
 * left in the shared buffers.
 */
#include "daw/render/mix_graph.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/fs/fs.h"
#include "base/json/reader.h"
#include "daw/audio/block_crew.h"
#include "daw/render/finite_check.h"
#include "daw/render/frame_math.h"
#include "records/session.h"

namespace sorvani::render {
namespace {

bool any_soloed(const Session& session) {
  for (const Track& track : session.tracks)
    if (track.strip.solo) return true;
  for (const Bus& bus : session.buses)
    if (bus.strip.solo) return true;
  return false;
}

// Bypassed inserts are passed over, so a sidechain that is switched off causes no note.
bool has_keyed_compressor(const Strip& strip) {
  for (const Insert& insert : strip.inserts) {
    if (!insert.bypass && !insert_key_names(insert).empty()) return true;
  }
  return false;
}

bool chain_listens(const StripChain& chain) {
  for (const auto& names : chain.key_names)
    if (!names.empty()) return true;
  return false;
}

// A source with nodes of its own plays its reader as one clip over the
// stretch where it may sound, its processors ahead of its strip's inserts.
void add_source_nodes(Voice& voice, const SourceSpec& source) {
  SourceNodes nodes = source.nodes();
  if (nodes.reader && nodes.end > nodes.first) {
    voice.stream.emplace(TrackStream::over(std::move(nodes.reader)));
    // A source sounding from frame 1000 to 5000 becomes one span at 1000 that is 4000 frames long.
    voice.plan = {ClipSpan{nodes.first, nodes.first, nodes.end - nodes.first, false, false}};
  } else {
    // With no reader or an empty stretch, the plan copied from the source is dropped, so the voice
    // has nothing to play.
    voice.plan.clear();
  }
  add_leading_processors(voice.chain, std::move(nodes.processors));
}

Voice build_voice(const GraphSpec& spec, std::size_t index, std::vector<std::string>& notes) {
  const SourceSpec& source = spec.sources[index];
  Voice voice;
  voice.track_index = index;
  voice.bus_index = source.bus;
  // An inaudible source's file is not opened, so a missing file behind a muted track causes no
  // note. When opening fails, the voice stays in the graph without a stream and the build goes on.
  if (source.audible && !source.nodes) {
    auto stream = TrackStream::open(source.file);
    if (stream) {
      voice.stream.emplace(std::move(stream).value());
    } else {
      // Named as the producer knows the file, with what to do.
      notes.push_back("track " + source.name + ": " +
                      fs::save_failure({}, source.file, std::move(stream).error(), fs::FileUse::read).message);
    }
  }
  // A source with nodes of its own (a set's deck) has no bus to name.
  if (!voice.bus_index && !source.nodes) {
    notes.push_back("track " + source.name + " feeds unknown bus " + json::debug_quoted(source.bus_id) +
                    "; sent to master");
  }
  if (has_keyed_compressor(source.strip)) {
    notes.push_back("track " + source.name +
                    ": a sidechained compressor is heard only on a bus or the master; it is "
                    "skipped here");
  }
  voice.chain = build_strip_chain(source.strip, spec.sample_rate, spec.tempo, source.audible, false);
  voice.plan = source.plan;
  // This has to follow the two assignments above: it replaces the plan and adds processors to the
  // chain they set.
  if (source.audible && source.nodes) add_source_nodes(voice, source);
  // Three milliseconds in frames: 144 at 48000 Hz, 132 at 44100 Hz. The minimum of 1 covers rates
  // so low that the division gives 0.
  voice.fade_frames = std::max<std::uint64_t>(1, std::uint64_t{spec.sample_rate} * 3 / 1000);
  // The front clip is taken as the earliest, so a plan has to be ordered by start. The end is
  // searched over the whole plan, because an early long clip can outlast the last one.
  voice.first_start = voice.plan.empty() ? 0 : voice.plan.front().start;
  for (const ClipSpan& clip : voice.plan) {
    voice.last_end = std::max(voice.last_end, saturating_add(clip.start, clip.length));
  }
  voice.end_with_tail = saturating_add(voice.last_end, spec.tail);
  // The buffers hold a full block, so a shorter final block fits without resizing.
  voice.left.assign(kRenderBlockFrames, 0.0f);
  voice.right.assign(kRenderBlockFrames, 0.0f);
  return voice;
}

// Every id once, the later of two equal ids winning: sources in order, then
// buses, so a bus wins over a track of the same id.
void build_key_map(BusMixer& mixer, const GraphSpec& spec) {
  std::unordered_map<std::string, BusMixer::KeySource> winners;
  for (std::size_t t = 0; t < spec.sources.size(); ++t) {
    winners.insert_or_assign(spec.sources[t].id, BusMixer::KeySource{nullptr, false, t});
  }
  for (std::size_t b = 0; b < spec.buses.size(); ++b) {
    winners.insert_or_assign(spec.buses[b].id, BusMixer::KeySource{nullptr, true, b});
  }
  mixer.keys.reserve(winners.size());
  for (const auto& [id, source] : winners) mixer.keys.emplace(id, KeyBlock{});
  // The map no longer grows, so pointers to its entries stay valid.
  for (auto& [id, source] : winners) {
    source.entry = &mixer.keys.at(id);
    mixer.key_sources.push_back(source);
  }
}

BusMixer build_mixer(const GraphSpec& spec) {
  BusMixer mixer;
  for (const BusSpec& bus : spec.buses) {
    mixer.bus_chains.push_back(
        build_strip_chain(bus.strip, spec.sample_rate, spec.tempo, !bus.strip.mute, true));
  }
  mixer.master_chain =
      build_strip_chain(spec.master, spec.sample_rate, spec.tempo, !spec.master.mute, true);
  if (spec.master_nodes) add_leading_processors(mixer.master_chain, spec.master_nodes());
  mixer.need_keys = chain_listens(mixer.master_chain);
  for (const StripChain& chain : mixer.bus_chains) mixer.need_keys = mixer.need_keys || chain_listens(chain);
  // The bound is inclusive on purpose: the extra last slot takes the voices that have no bus, and
  // align_latency finds it as slots - 1.
  for (std::size_t b = 0; b <= spec.buses.size(); ++b) mixer.slots.push_back(block_buffer());
  mixer.master = block_buffer();
  // The key copies and the key map are built only when some bus or master chain listens to a key,
  // so other mixes do not pay for them.
  if (mixer.need_keys) {
    for (std::size_t b = 0; b < spec.buses.size(); ++b) mixer.key_copies.push_back(block_buffer());
    build_key_map(mixer, spec);
  }
  return mixer;
}

// A note for each sidechain key of a bus or master compressor that names
// no source and no bus.
void check_sidechain_keys(const GraphSpec& spec, std::vector<std::string>& notes) {
  auto names_something = [&](const std::string& name) {
    for (const SourceSpec& source : spec.sources)
      if (source.id == name) return true;
    for (const BusSpec& bus : spec.buses)
      if (bus.id == name) return true;
    return false;
  };
  auto check = [&](const std::string& owner, const Strip& strip) {
    for (const Insert& insert : strip.inserts) {
      if (insert.bypass) continue;
      for (const std::string& name : insert_key_names(insert)) {
        if (names_something(name)) continue;
        notes.push_back(owner + ": sidechain " + json::debug_quoted(name) +
                        " names no track or bus; that key is silent");
      }
    }
  };
  // Source strips are not checked here, because build_voice already notes that a keyed compressor
  // on them is skipped.
  for (const BusSpec& bus : spec.buses) check(bus.name, bus.strip);
  check("master", spec.master);
}

// A chain that is not enabled counts as no delay, so a silenced strip does not hold back the
// strips beside it.
std::uint64_t sounding_latency(const StripChain& chain) {
  return chain.enabled ? chain_latency(chain) : 0;
}

}  // namespace

GraphSpec session_graph_spec(const Session& session) {
  GraphSpec spec;
  spec.sample_rate = session.sample_rate;
  spec.tempo = session.tempo;
  spec.tail = tail_frames(session);
  spec.master = session.master;
  for (const Bus& bus : session.buses) spec.buses.push_back({bus.id, bus.name, bus.strip});
  // This is worked out before the loop because a solo on the last track or on a bus also silences
  // tracks that come earlier.
  const bool soloed = any_soloed(session);
  for (const Track& track : session.tracks) {
    SourceSpec source;
    source.id = track.id;
    source.name = track.name;
    source.file = track.file;
    source.strip = track.strip;
    source.plan = plan_clips(track);
    source.bus_id = track.bus;
    // Buses were copied to the spec in session order, so this index fits both lists. With no match
    // the bus stays empty, and build_voice notes it and sends the track to the master.
    for (std::size_t b = 0; b < session.buses.size(); ++b) {
      if (session.buses[b].id == track.bus) {
        source.bus = b;
        break;
      }
    }
    // Mute beats solo. With a solo somewhere, a track without its own solo is heard only through a
    // soloed bus, while a soloed track is heard even if its bus is not soloed.
    if (track.strip.solo) {
      source.audible = !track.strip.mute;
    } else {
      const bool bus_soloed = source.bus && session.buses[*source.bus].strip.solo;
      source.audible = !track.strip.mute && (!soloed || bus_soloed);
    }
    spec.sources.push_back(std::move(source));
  }
  return spec;
}

MixGraph build_mix_graph(const GraphSpec& spec, std::vector<std::string>& notes) {
  MixGraph graph;
  graph.voices.reserve(spec.sources.size());
  for (std::size_t i = 0; i < spec.sources.size(); ++i) graph.voices.push_back(build_voice(spec, i, notes));
  check_sidechain_keys(spec, notes);
  graph.mixer = build_mixer(spec);
  graph.sounded.assign(graph.voices.size(), 0);
  graph.tail = spec.tail;
  graph.sample_rate = spec.sample_rate;
  graph.judge_every_strip = spec.judge_every_strip;
  for (const SourceSpec& source : spec.sources) graph.voice_names.push_back(source.name);
  for (const BusSpec& bus : spec.buses) graph.bus_names.push_back(bus.name);
  // This comes last since it needs the finished voice chains, the mixer's slots and the tail.
  align_latency(graph);
  return graph;
}

// Evens out delay in two steps: voices within a slot, then slots before the master. Say two voices
// with latencies 0 and 64 feed a bus whose chain takes 100, and a voice with 30 goes straight to
// the master. The first voice is delayed by 64, the paths come to 164 and 30, and the direct slot
// is delayed by 134. A master chain of 20 then makes the graph's latency 184.
void align_latency(MixGraph& graph) {
  BusMixer& mixer = graph.mixer;
  const std::size_t slots = mixer.slots.size();
  const std::size_t direct = slots - 1;
  // Holds the largest voice latency arriving at each slot; a slot nobody feeds stays at 0.
  std::vector<std::uint64_t> into(slots, 0);
  for (const Voice& voice : graph.voices) {
    std::uint64_t& slot = into[voice.bus_index.value_or(direct)];
    slot = std::max(slot, sounding_latency(voice.chain));
  }
  for (Voice& voice : graph.voices) {
    const std::uint64_t own = sounding_latency(voice.chain);
    const std::uint64_t delay = into[voice.bus_index.value_or(direct)] - own;
    voice.alignment = latency_line(delay);
    // own + delay equals the slot's latency, so the voice keeps running until its delayed tail has
    // come out. This replaces the end build_voice set before latency was known.
    voice.end_with_tail = saturating_add(saturating_add(voice.last_end, graph.tail), own + delay);
  }
  std::vector<std::uint64_t> path(into);
  // The last entry has no chain of its own, so the direct slot's path is just the latency of its
  // voices.
  for (std::size_t b = 0; b < mixer.bus_chains.size(); ++b) path[b] += sounding_latency(mixer.bus_chains[b]);
  const std::uint64_t slowest = *std::max_element(path.begin(), path.end());
  // The direct slot is dropped, as this list is per bus. There is at least one slot even without
  // buses, so the end can be stepped back.
  mixer.bus_lag.assign(into.begin(), into.end() - 1);
  mixer.master_lag = slowest;
  mixer.alignment.clear();
  // When nothing in front of the master adds latency, the list stays empty.
  if (slowest > 0) {
    for (std::size_t s = 0; s < slots; ++s) mixer.alignment.push_back(latency_line(slowest - path[s]));
  }
  graph.latency = slowest + sounding_latency(mixer.master_chain);
}

void render_voices(MixGraph& graph, std::span<const std::size_t> which, std::uint64_t start,
                   std::size_t n) {
  // A call writes the flags of the voices it was given and no others, which lets workers with
  // separate shares fill the same list.
  for (std::size_t v : which) graph.sounded[v] = render_voice_block(graph.voices[v], start, n);
}

void gather_block(MixGraph& graph, std::size_t n) {
  gather_voices(graph.mixer, graph.voices, graph.sounded, n);
}

void process_bus_block(MixGraph& graph, std::size_t bus, std::uint64_t start, std::size_t n) {
  process_bus(graph.mixer, bus, start, n);
}

void mix_master_block(MixGraph& graph, std::uint64_t start, std::size_t n) {
  mix_master(graph.mixer, start, n);
}

// The single-threaded form of the block; run_block_on has to keep the same stages in the same
// order for both to give the same mix.
void run_block(MixGraph& graph, std::uint64_t start, std::size_t n) {
  for (std::size_t v = 0; v < graph.voices.size(); ++v) {
    graph.sounded[v] = render_voice_block(graph.voices[v], start, n);
  }
  gather_block(graph, n);
  for (std::size_t b = 0; b < graph.mixer.bus_chains.size(); ++b) process_bus(graph.mixer, b, start, n);
  mix_master(graph.mixer, start, n);
}

namespace {

// One block of the graph with its voices and buses on the crew, summed in
// source order as run_block sums them.
Status run_block_on(audio::BlockCrew& crew, const std::vector<std::vector<std::size_t>>& shares,
                    MixGraph& graph, std::uint64_t start, std::size_t n) {
  const std::size_t w = crew.size();
  // Gathering reads the buffers of all voices, so it relies on the workers being done when run
  // returns. A failed run ends the block before half-rendered voices are summed.
  if (Status ran = crew.run([&](std::size_t worker) { render_voices(graph, shares[worker], start, n); });
      !ran) {
    return ran;
  }
  gather_block(graph, n);
  const std::size_t buses = graph.mixer.bus_chains.size();
  if (Status ran = crew.run([&](std::size_t worker) {
        // Buses are dealt by stride: with 3 workers and 7 buses, worker 1 takes buses 1 and 4. No
        // bus falls to two workers.
        for (std::size_t b = worker; b < buses; b += w) process_bus_block(graph, b, start, n);
      });
      !ran) {
    return ran;
  }
  mix_master_block(graph, start, n);
  return ok_status();
}

}  // namespace

// There are three outcomes: an error when the crew could not run, a text when a heard block is at
// fault, and an empty optional when the whole range went to the sink.
Result<std::optional<std::string>> run_graph(MixGraph& graph, std::uint64_t from, std::uint64_t to,
                                             std::uint64_t pre_roll, std::size_t threads,
                                             const MasterSink& sink) {
  // Graph position p is heard at p - latency: run that much further, and
  // keep what lands in [from, to).
  const std::uint64_t lag = graph.latency;
  // With from 48000, to 96000, a latency of 184 and a pre-roll of 1000, the run goes from 47000 to
  // 96184 and keeps frames from 48184 on, which is exactly 48000 frames.
  const std::uint64_t end = saturating_add(to, lag);
  std::optional<audio::BlockCrew> crew;
  std::vector<std::vector<std::size_t>> shares;
  if (threads > 1 && graph.voices.size() > 1) {
    // More workers than voices would leave some idle, so the crew is capped. A crew of one is
    // dropped again in favour of the plain loop.
    crew.emplace(std::min(audio::crew_size(threads), graph.voices.size()));
    if (crew->size() > 1) {
      shares = deal_voices(graph, crew->size());
    } else {
      crew.reset();
    }
  }
  const std::uint64_t first_kept = saturating_add(from, lag);
  // Positions are unsigned, so a pre-roll longer than what lies before the range starts at 0
  // rather than wrapping.
  std::uint64_t s = pre_roll > from ? 0 : from - pre_roll;
  while (s < end) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - s, kRenderBlockFrames));
    if (crew) {
      if (Status ran = run_block_on(*crew, shares, graph, s, n); !ran) return std::move(ran).error();
    } else {
      run_block(graph, s, n);
    }
    // If the block starts 184 frames before first_kept, a 512-frame block skips 184 and hands over
    // 328. A block wholly before it gets skip equal to n and is neither judged nor handed over.
    const std::size_t skip = s >= first_kept ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(first_kept - s, n));
    if (skip < n) {
      // Only blocks that are heard are judged: the pre-roll only settles
      // the effects.
      if (auto fault = sample_fault_in_block(graph, s, n)) return fault;
      const StereoBuffer& master = graph.mixer.master;
      // The sink gets views into the master buffer, which the next block overwrites, so it must
      // use or copy the samples before it returns.
      sink({master.left.data() + skip, n - skip}, {master.right.data() + skip, n - skip});
    }
    s += n;
  }
  return std::optional<std::string>();
}

// Deals voices longest first, round the workers in turn. Spans of 10, 40, 30 and 20 with two
// workers give the shares {1, 3} and {2, 0}. Each voice lands in exactly one share, and asking for
// zero workers still gives one.
std::vector<std::vector<std::size_t>> deal_voices(const MixGraph& graph, std::size_t workers) {
  const std::vector<Voice>& voices = graph.voices;
  std::vector<std::size_t> order(voices.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The last end is at least the front clip's start, and both are 0 for an empty plan, so this
  // does not go below zero.
  auto span = [&](std::size_t i) { return voices[i].last_end - voices[i].first_start; };
  // A stable sort keeps voices of equal span in source order, so the same graph is dealt the same
  // way each time.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return span(a) > span(b); });
  std::vector<std::vector<std::size_t>> shares(std::max<std::size_t>(workers, 1));
  for (std::size_t i = 0; i < order.size(); ++i) shares[i % shares.size()].push_back(order[i]);
  return shares;
}

}  // namespace sorvani::render
