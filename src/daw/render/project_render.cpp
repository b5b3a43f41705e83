#include "daw/render/project_render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/fs/fs.h"
#include "daw/audio/block_crew.h"
#include "daw/audio/wav.h"
#include "daw/project/documents.h"
#include "daw/project/validate.h"
#include "daw/render/bounce.h"
#include "daw/render/curves.h"
#include "daw/render/finite_check.h"
#include "daw/render/mix_graph.h"
#include "integrations/loudness/loudness.h"
#include "integrations/loudness/measure.h"
#include "records/session.h"
#include "records/session_timing.h"

namespace sorvani::render {

using audio::WavWriter;
using loudness::finish_measure;
using loudness::LevelCurves;
using loudness::MeasuredFile;
using loudness::MeasureState;
using loudness::new_measure_state;
using loudness::push_measure_block;
using loudness::serialize_level_curves;

namespace {

using Clock = std::chrono::steady_clock;

Status crew_failure(const Status& crew) {
  return fail("render thread panicked: " + crew.error().message);
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string seconds_text(std::uint64_t frames, std::uint32_t rate) {
  return std::to_string(frames / std::max<std::uint32_t>(rate, 1));
}

// One mixed block of the master and the buses, copied out of the mixer so
// the files, the curves and the measurements can take it while
// the next block is mixed.
struct FinishedBlock {
  std::size_t n = 0;
  StereoBuffer master;
  std::vector<StereoBuffer> buses;
};

FinishedBlock finished_block(std::size_t buses) {
  FinishedBlock block;
  block.master = block_buffer();
  for (std::size_t b = 0; b < buses; ++b) block.buses.push_back(block_buffer());
  return block;
}

void copy_into(StereoBuffer& to, const float* left, const float* right, std::size_t n) {
  std::copy_n(left, n, to.left.begin());
  std::copy_n(right, n, to.right.begin());
}

// The writers and the curves: everything that takes the finished blocks
// in order but the measurements. Bus files are written only when kept.
// (The curves' loudness comes from the master's measurement, whose meter
// hears the same frames.)
struct Outputs {
  std::optional<WavWriter> master;
  std::vector<WavWriter> buses;
  std::vector<WavWriter> tracks;
  CurveAnalyser curves;
};

// Every bounce measured from the blocks in hand, in the order of
// `planned_bounces`: the master, every bus, then (keeping all) every
// track. The figures are those of measuring the files, without reading a
// file back.
struct BounceMeasures {
  std::vector<MeasureState> states;
  // Per thread: the block widened to 64-bit floats, and the measurement's
  // own scratch.
  struct Scratch {
    std::vector<double> wide;
    loudness::MeasureScratch measure;
  };
  std::vector<Scratch> scratch;
};

BounceMeasures new_bounce_measures(std::size_t count, std::uint32_t rate, std::uint64_t length,
                                   std::size_t workers) {
  BounceMeasures measures;
  const auto estimate = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX));
  for (std::size_t i = 0; i < count; ++i) measures.states.push_back(new_measure_state(rate, 2, estimate));
  measures.scratch.resize(workers);  // each filled by its own measurer on first use
  return measures;
}

// Bounce `i` of the master and the buses (in the order of
// `planned_bounces`) in a finished block.
const StereoBuffer& bounce_block(const FinishedBlock& block, std::size_t i) {
  return i == 0 ? block.master : block.buses[i - 1];
}

enum class Sides { both, left, right };

// The block's sides asked for widened to 64-bit floats in the scratch of
// the thread `thread`.
std::array<const double*, 2> widened(BounceMeasures& measures, const float* left, const float* right,
                                     std::size_t n, std::size_t thread, Sides sides = Sides::both) {
  std::vector<double>& wide = measures.scratch[thread].wide;
  if (wide.empty()) wide.resize(2 * kRenderBlockFrames);
  if (sides != Sides::right) std::copy_n(left, n, wide.begin());
  if (sides != Sides::left) std::copy_n(right, n, wide.begin() + kRenderBlockFrames);
  return {wide.data(), wide.data() + kRenderBlockFrames};
}

// One block of bounce `i` into its measurement, on the thread `thread`.
void measure_block(BounceMeasures& measures, std::size_t i, const float* left, const float* right,
                   std::size_t n, std::size_t thread) {
  push_measure_block(measures.states[i], widened(measures, left, right, n, thread), n);
}

// One piece of a block of bounce `i` into its measurement, on the thread
// `thread`; the pieces past the first two take one side each.
void measure_piece(BounceMeasures& measures, std::size_t i, std::size_t piece, const StereoBuffer& block,
                   std::size_t n, std::size_t thread) {
  const Sides sides = piece < 2 ? Sides::both : piece == 2 ? Sides::left : Sides::right;
  const auto channels = widened(measures, block.left.data(), block.right.data(), n, thread, sides);
  loudness::push_measure_piece(measures.states[i], piece, channels, n, measures.scratch[thread].measure);
}

Status write_block(WavWriter& writer, const float* left, const float* right, std::size_t n) {
  return writer.write_stereo_block({left, n}, {right, n});
}

void take_into_curves(Outputs& out, const FinishedBlock& block) {
  std::vector<const float*> bus_left, bus_right;
  for (const StereoBuffer& bus : block.buses) {
    bus_left.push_back(bus.left.data());
    bus_right.push_back(bus.right.data());
  }
  push_curve_block(out.curves, block.master.left.data(), block.master.right.data(), bus_left, bus_right,
                   block.n);
}

Result<Outputs> open_outputs(const Session& session, const std::filesystem::path& folder,
                             BounceKeep keep) {
  Outputs out;
  const std::uint32_t rate = session.sample_rate;
  auto create = [&](const std::string& name) { return WavWriter::create((folder / name).string(), rate, 2); };
  auto master = create("master.wav");
  if (!master) return std::move(master).error();
  out.master.emplace(std::move(master).value());
  for (const Bus& bus : session.buses) {
    if (keep == BounceKeep::master) break;
    auto writer = create("bus-" + bus.id + ".wav");
    if (!writer) return std::move(writer).error();
    out.buses.push_back(std::move(writer).value());
  }
  if (keep == BounceKeep::all) {
    for (const Track& track : session.tracks) {
      auto writer = create("track-" + track.id + ".wav");
      if (!writer) return std::move(writer).error();
      out.tracks.push_back(std::move(writer).value());
    }
  }
  std::vector<std::string> ids;
  for (const Bus& bus : session.buses) ids.push_back(bus.id);
  out.curves = new_curve_analyser(rate, session.tempo, ids);
  return out;
}

Status finalize_outputs(Outputs& out) {
  if (Status s = out.master->finalize(); !s) return s;
  for (WavWriter& writer : out.buses)
    if (Status s = writer.finalize(); !s) return s;
  for (WavWriter& writer : out.tracks)
    if (Status s = writer.finalize(); !s) return s;
  return ok_status();
}

// What must hold before anything is rendered: ids that become file names
// are safe, and every bounce fits the 4 GiB a WAV file can hold.
Status check_renderable(const Session& session, std::uint64_t length) {
  if (Status valid = project::validate_session(session); !valid) return valid;
  if (length > max_render_frames()) {
    return fail("the render would be " + seconds_text(length, session.sample_rate) +
                " seconds long, and a bounce file holds at most " +
                seconds_text(max_render_frames(), session.sample_rate) +
                " seconds at this sample rate: shorten the session or its tail");
  }
  return ok_status();
}

// Runs fn(i, thread) for every i in [0, count) on the crew's workers and
// on this thread (thread number crew.size()), each thread taking the next
// i as soon as it is free. What fn does may not depend on the thread but
// for scratch of its own.
Status share_out(audio::BlockCrew& crew, std::size_t count,
                 const std::function<void(std::size_t, std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  auto take = [&](std::size_t thread) {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      fn(i, thread);
    }
  };
  const bool shared = crew.size() > 0 && count > 1;
  if (shared) crew.start(take);
  std::optional<std::string> failed;
  try {
    take(crew.size());
  } catch (const std::exception& e) {
    failed = e.what();
  } catch (...) {
    failed = "unknown exception";
  }
  Status crew_done = shared ? crew.finish() : ok_status();
  if (failed) return fail(*failed);
  return crew_done;
}

// The blocks go through the render as a pipeline of rounds. Round r
// renders the voices of block r; mixes block r - 1 from the voices'
// outputs of the round before, set aside for it (each bus gathers its own
// voices and runs its chain, and the thread that finishes the last bus
// runs the master), and writes and measures its track bounces; and hands
// block r - 2, copied out of the mixer, to the files, the curves and the
// measurements. So the buses and the master no longer wait for the
// voices, nor the voices for them. Each task works on state of its own,
// whichever thread takes it, and every voice, chain, file and measurement
// still sees its blocks once and in order: the bytes are those of one
// thread rendering block after block. Each task also looks for samples
// that are not numbers in what it made, while that is in its cache; the
// block fails after its round, named as the signal flows.
enum class TaskKind { bus, master, voice, track, write, curves, measure };

struct Task {
  TaskKind kind = TaskKind::voice;
  std::size_t index = 0;
  std::size_t piece = 0;  // of a measurement
};

struct Pipeline {
  Pipeline(MixGraph& mixed, Outputs& outputs_to, BounceMeasures& measured)
      : graph(mixed), out(outputs_to), measures(measured) {}

  MixGraph& graph;
  Outputs& out;
  BounceMeasures& measures;
  std::uint64_t skip = 0;  // graph frames the master lags by, left out of every file
  std::vector<std::size_t> voice_order;  // longest span first, so the long voices start early
  // What the non-finite looks found in the block being mixed; `.voices`
  // was found by the voices the round before, as they rendered it.
  SampleFaults mix_finds;
  std::vector<std::optional<SampleFault>> render_finds;  // per voice, in the block being rendered
  // Per voice: its output of the block being mixed, and whether it sounded.
  std::vector<StereoBuffer> held;
  std::vector<char> held_sounded;
  std::vector<VoiceOutput> outputs;  // pointing into `held`
  StereoBuffer silence = block_buffer();
  FinishedBlock finished[2];
  int mixing_into = 0;  // the finished block the master of this round fills

  // This round.
  std::vector<Task> tasks;
  bool rendering = false;
  std::uint64_t render_start = 0;
  std::size_t render_n = 0;
  bool mixing = false;
  std::uint64_t mix_start = 0;
  std::size_t mix_n = 0;
  const FinishedBlock* handed = nullptr;
  std::atomic<std::size_t> buses_left{0};
  std::mutex failure_lock;
  Status failure;
};

std::size_t bus_count(const Pipeline& p) { return p.graph.mixer.bus_chains.size(); }

// The frames of the mixed block that are kept: from `from` to its end.
std::size_t kept_from(const Pipeline& p) {
  const std::uint64_t lag = p.skip > p.mix_start ? p.skip - p.mix_start : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(p.mix_n, lag));
}

void note_failure(Pipeline& p, Status status) {
  if (status) return;
  std::lock_guard lock(p.failure_lock);
  if (p.failure) p.failure = std::move(status);  // the first failure stands
}

void run_master(Pipeline& p) {
  BusMixer& mixer = p.graph.mixer;
  if (!mixer.need_keys) gather_slot(mixer, mixer.slots.size() - 1, p.graph.voices, p.outputs, p.mix_n);
  mix_master_block(p.graph, p.mix_start, p.mix_n);
  const std::size_t from = kept_from(p);
  const std::size_t kept = p.mix_n - from;
  FinishedBlock& block = p.finished[p.mixing_into];
  p.mix_finds.master = first_sample_fault(mixer.master.left.data(), mixer.master.right.data(), p.mix_n);
  copy_into(block.master, mixer.master.left.data() + from, mixer.master.right.data() + from, kept);
  for (std::size_t b = 0; b < block.buses.size(); ++b) {
    copy_into(block.buses[b], mixer.slots[b].left.data() + from, mixer.slots[b].right.data() + from, kept);
  }
  block.n = kept;
}

void run_bus(Pipeline& p, std::size_t b) {
  if (!p.graph.mixer.need_keys) gather_slot(p.graph.mixer, b, p.graph.voices, p.outputs, p.mix_n);
  process_bus_block(p.graph, b, p.mix_start, p.mix_n);
  const StereoBuffer& slot = p.graph.mixer.slots[b];
  p.mix_finds.buses[b] = first_sample_fault(slot.left.data(), slot.right.data(), p.mix_n);
  if (p.buses_left.fetch_sub(1, std::memory_order_acq_rel) == 1) run_master(p);
}

void run_voice(Pipeline& p, std::size_t v) {
  Voice& voice = p.graph.voices[v];
  const bool sounded = render_voice_block(voice, p.render_start, p.render_n);
  p.graph.sounded[v] = sounded;
  p.render_finds[v] =
      sounded ? first_sample_fault(voice.left.data(), voice.right.data(), p.render_n) : std::nullopt;
}

void run_track(Pipeline& p, std::size_t t, std::size_t thread) {
  const StereoBuffer& heard = p.held_sounded[t] ? p.held[t] : p.silence;
  const std::size_t from = kept_from(p);
  const std::size_t kept = p.mix_n - from;
  if (kept == 0) return;
  const float* left = heard.left.data() + (p.held_sounded[t] ? from : 0);
  const float* right = heard.right.data() + (p.held_sounded[t] ? from : 0);
  note_failure(p, write_block(p.out.tracks[t], left, right, kept));
  measure_block(p.measures, 1 + bus_count(p) + t, left, right, kept, thread);
}

void run_write(Pipeline& p, std::size_t i) {
  const FinishedBlock& block = *p.handed;
  const StereoBuffer& b = bounce_block(block, i);
  WavWriter& writer = i == 0 ? *p.out.master : p.out.buses[i - 1];
  note_failure(p, write_block(writer, b.left.data(), b.right.data(), block.n));
}

void run_task(Pipeline& p, const Task& task, std::size_t thread) {
  switch (task.kind) {
    case TaskKind::bus: return run_bus(p, task.index);
    case TaskKind::master: return run_master(p);
    case TaskKind::voice: return run_voice(p, task.index);
    case TaskKind::track: return run_track(p, task.index, thread);
    case TaskKind::write: return run_write(p, task.index);
    case TaskKind::curves: return take_into_curves(p.out, *p.handed);
    case TaskKind::measure:
      return measure_piece(p.measures, task.index, task.piece, bounce_block(*p.handed, task.index), p.handed->n,
                           thread);
  }
}

// The round's tasks, longest first, so that the threads run out of work
// at nearly the same time: the buses (each a chain, with the master after
// the last), the voices longest first, the track bounces, then the small
// pieces of the measurements and the copies into files and curves, which
// fill the gaps the long tasks leave.
void plan_round(Pipeline& p) {
  p.tasks.clear();
  const std::size_t buses = bus_count(p);
  if (p.mixing) {
    for (std::size_t b = 0; b < buses; ++b) p.tasks.push_back({TaskKind::bus, b});
    if (buses == 0) p.tasks.push_back({TaskKind::master, 0});
    p.buses_left.store(buses, std::memory_order_relaxed);
  }
  if (p.rendering) {
    for (std::size_t v : p.voice_order) p.tasks.push_back({TaskKind::voice, v});
  }
  if (p.mixing) {
    for (std::size_t t = 0; t < p.out.tracks.size(); ++t) p.tasks.push_back({TaskKind::track, t});
  }
  if (p.handed) {
    for (std::size_t i = 0; i <= buses; ++i) {
      for (std::size_t piece = 0; piece < loudness::measure_piece_count(p.measures.states[i]); ++piece) {
        p.tasks.push_back({TaskKind::measure, i, piece});
      }
    }
    for (std::size_t i = 0; i <= p.out.buses.size(); ++i) p.tasks.push_back({TaskKind::write, i});
    p.tasks.push_back({TaskKind::curves, 0});
  }
}

// Ends the handed block in the measurements that took it in pieces.
void close_handed_measures(Pipeline& p) {
  for (std::size_t i = 0; i <= bus_count(p); ++i) loudness::close_measure_block(p.measures.states[i], p.handed->n);
}

// Points the outputs at the voices' outputs set aside; with keys, gathers
// every slot and points the key map here, before any bus runs.
void prepare_mix(Pipeline& p) {
  for (std::size_t v = 0; v < p.held.size(); ++v) {
    p.outputs[v] = VoiceOutput{p.held[v].left.data(), p.held[v].right.data(), p.held_sounded[v] != 0};
  }
  if (p.graph.mixer.need_keys) gather_outputs(p.graph.mixer, p.graph.voices, p.outputs, p.mix_n);
}

// Sets the voices' fresh outputs aside for the next round's mix; the
// voices render their next block into the buffers of the block mixed.
void set_aside(Pipeline& p) {
  for (std::size_t v = 0; v < p.held.size(); ++v) {
    std::swap(p.graph.voices[v].left, p.held[v].left);
    std::swap(p.graph.voices[v].right, p.held[v].right);
  }
  std::swap(p.graph.sounded, p.held_sounded);
  std::swap(p.render_finds, p.mix_finds.voices);
}

}  // namespace

std::uint64_t max_render_frames() {
  // The RIFF size field holds 60 + the data bytes in 32 bits; 8 bytes a frame.
  return (std::uint64_t{std::numeric_limits<std::uint32_t>::max()} - 60) / 8;
}

std::vector<PlannedBounce> planned_bounces(const Session& session, BounceKeep keep) {
  std::vector<PlannedBounce> planned;
  planned.push_back({"master", "master", "master", "master.wav", true});
  for (const Bus& bus : session.buses) {
    planned.push_back({"bus", bus.id, bus.name, "bus-" + bus.id + ".wav", keep != BounceKeep::master});
  }
  if (keep == BounceKeep::all) {
    for (const Track& track : session.tracks) {
      planned.push_back({"track", track.id, track.name, "track-" + track.id + ".wav", true});
    }
  }
  return planned;
}

Result<RenderReport> render_project(const Session& session, const std::filesystem::path& folder,
                                    BounceKeep keep, const RenderProgress& progress,
                                    const ProjectRenderOptions& options) {
  const Clock::time_point started = Clock::now();
  // The revision folder lies in <project>/bounces: its files are named
  // from the project, as the producer knows them.
  const std::filesystem::path project_dir = folder.parent_path().parent_path();
  if (Status made = fs::create_folders(folder); !made) {
    return fs::save_failure(project_dir, folder, std::move(made).error(), fs::FileUse::write);
  }
  const std::uint64_t length = session_length_frames(session);
  if (length == 0) return fail("the session has no tracks");
  if (Status renderable = check_renderable(session, length); !renderable) {
    return std::move(renderable).error();
  }

  RenderReport report;
  MixGraph graph = build_mix_graph(session_graph_spec(session), report.notes);

  auto opened = open_outputs(session, folder, keep);
  if (!opened) return std::move(opened).error();
  Outputs out = std::move(opened).value();

  // The threads asked for are the workers and this thread together.
  const std::size_t wanted = audio::crew_size(options.threads);
  const std::vector<PlannedBounce> planned = planned_bounces(session, keep);
  BounceMeasures measures = new_bounce_measures(planned.size(), session.sample_rate, length, wanted);
  Pipeline p(graph, out, measures);
  // The graph runs `latency` frames further than the session is long, and
  // those first frames, which the master lags by, are left out of every
  // file alike. (A bus or track bounce is taken where it leaves its chain,
  // lined up within its bus; it lags nothing while no processor reports
  // latency, as none of the studio's own do.)
  p.skip = graph.latency;
  p.voice_order = deal_voices(graph, 1).front();
  p.held.assign(graph.voices.size(), block_buffer());
  p.held_sounded.assign(graph.voices.size(), 0);
  p.render_finds.assign(graph.voices.size(), std::nullopt);
  p.mix_finds.voices.assign(graph.voices.size(), std::nullopt);
  p.mix_finds.buses.assign(bus_count(p), std::nullopt);
  p.outputs.resize(graph.voices.size());
  p.finished[0] = finished_block(session.buses.size());
  p.finished[1] = finished_block(session.buses.size());
  // Made after everything its jobs touch, so that however this function
  // is left, the crew finishes its round before any of that goes. Every
  // task's result is the same on any thread, so a crew smaller than asked
  // (even none) changes no bit.
  // A round takes a few milliseconds: the workers keep awake between
  // rounds rather than sleep and be woken for each one.
  std::optional<audio::BlockCrew> workers(std::in_place, wanted - 1, std::chrono::milliseconds(2));

  const std::uint64_t end = length + p.skip;
  Status status;
  Clock::time_point reported = Clock::now();
  std::uint64_t position = 0;
  while (status) {
    p.rendering = position < end;
    if (!p.rendering && !p.mixing && p.handed == nullptr) break;
    p.render_start = position;
    p.render_n = p.rendering ? static_cast<std::size_t>(std::min<std::uint64_t>(end - position, kRenderBlockFrames)) : 0;
    if (p.mixing) prepare_mix(p);
    plan_round(p);
    Status ran = share_out(*workers, p.tasks.size(),
                           [&p](std::size_t i, std::size_t thread) { run_task(p, p.tasks[i], thread); });
    if (!ran) {
      status = crew_failure(ran);
      break;
    }
    if (p.handed) close_handed_measures(p);
    if (!p.failure) {
      status = std::move(p.failure);
      break;
    }
    if (p.mixing) {
      if (auto bad = sample_fault_failure(p.graph, p.mix_finds, p.mix_start)) {
        status = fail(*bad);
        break;
      }
    }
    p.handed = p.mixing && p.finished[p.mixing_into].n > 0 ? &p.finished[p.mixing_into] : nullptr;
    if (p.mixing) p.mixing_into ^= 1;
    p.mixing = p.rendering;
    if (!p.rendering) continue;
    set_aside(p);
    p.mix_start = p.render_start;
    p.mix_n = p.render_n;
    position += p.render_n;
    if (progress && elapsed_ms(reported) > 250) {
      progress(static_cast<double>(position) / static_cast<double>(end) * 0.8);
      reported = Clock::now();
    }
  }
  if (!status) return std::move(status).error();
  graph = MixGraph{};

  if (Status finished = finalize_outputs(out); !finished) return std::move(finished).error();
  // Bounce 0 is the master's.
  const LevelCurves curves = finish_curves(std::move(out.curves), measures.states.front().meter);
  if (auto failed = project::frames_store().save(folder / "frames.json",
                                                  {serialize_level_curves(curves)})) {
    return fs::save_failure(project_dir, folder / "frames.json", Error(failed->message),
                            fs::FileUse::write);
  }
  if (progress) progress(0.85);

  // Each bounce's figures finished on the crew, in the planned order.
  std::vector<Bounce> bounces(planned.size());
  Status finished = share_out(*workers, planned.size(), [&](std::size_t i, std::size_t) {
    MeasuredFile measured = finish_measure(measures.states[i]);
    Bounce& bounce = bounces[i];
    bounce.kind = planned[i].kind;
    bounce.id = planned[i].id;
    bounce.name = planned[i].name;
    bounce.file = planned[i].keep ? planned[i].file : std::string();
    bounce.measurements = std::move(measured.measurements);
  });
  workers.reset();
  if (!finished) return fail("measurement thread panicked: " + finished.error().message);
  if (progress) progress(1.0);

  report.revision = fs::display(folder.filename());
  report.session = session.name;
  report.created_unix = unix_seconds_now();
  report.elapsed_ms = elapsed_ms(started);
  report.sample_rate = session.sample_rate;
  report.frames = length;
  report.bounces = std::move(bounces);
  return report;
}

}  // namespace sorvani::render
