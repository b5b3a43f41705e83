#include "daw/render/project_render.h"

#include <algorithm>
#include <chrono>
#include <limits>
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
using loudness::LoudnessMeter;
using loudness::MeasuredFile;
using loudness::MeasureState;
using loudness::new_loudness_meter;
using loudness::new_measure_state;
using loudness::push_loudness_block;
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

// One finished block, copied out of the mixer so the files, the meter and
// the curves can take it while the workers render the next one.
struct FinishedBlock {
  std::size_t n = 0;
  StereoBuffer master;
  std::vector<StereoBuffer> buses;
  std::vector<StereoBuffer> tracks;  // keeping all: every track, silence where it did not sound
};

FinishedBlock finished_block(std::size_t buses, std::size_t tracks) {
  auto buffer = [] {
    return StereoBuffer{std::vector<float>(kRenderBlockFrames), std::vector<float>(kRenderBlockFrames)};
  };
  FinishedBlock block;
  block.master = buffer();
  for (std::size_t b = 0; b < buses; ++b) block.buses.push_back(buffer());
  for (std::size_t t = 0; t < tracks; ++t) block.tracks.push_back(buffer());
  return block;
}

void copy_into(StereoBuffer& to, const float* left, const float* right, std::size_t n) {
  std::copy_n(left, n, to.left.begin());
  std::copy_n(right, n, to.right.begin());
}

// The writers, the master's meter and the curves: everything that takes
// the finished blocks in order. Bus files are written only when kept.
struct Outputs {
  std::optional<WavWriter> master;
  std::vector<WavWriter> buses;
  std::vector<WavWriter> tracks;
  LoudnessMeter meter;
  CurveAnalyser curves;
};

// Every bounce measured from the blocks in hand, in the order of
// `planned_bounces`: the master, every bus, then (keeping all) every
// track. The figures are those of measuring the files, without reading a
// file back.
struct BounceMeasures {
  std::vector<MeasureState> states;
  // Per worker: the block widened to 64-bit floats.
  std::vector<std::vector<double>> scratch;
};

BounceMeasures new_bounce_measures(std::size_t count, std::uint32_t rate, std::uint64_t length,
                                   std::size_t workers) {
  BounceMeasures measures;
  const auto estimate = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX));
  for (std::size_t i = 0; i < count; ++i) measures.states.push_back(new_measure_state(rate, 2, estimate));
  measures.scratch.resize(workers);  // each filled by its own measurer on first use
  return measures;
}

const StereoBuffer& bounce_block(const FinishedBlock& block, std::size_t i) {
  if (i == 0) return block.master;
  if (i <= block.buses.size()) return block.buses[i - 1];
  return block.tracks[i - 1 - block.buses.size()];
}

// Worker `worker` of `workers` measures its share of the block's bounces.
void measure_share(BounceMeasures& measures, const FinishedBlock& block, std::size_t worker,
                   std::size_t workers) {
  std::vector<double>& wide = measures.scratch[worker];
  if (wide.empty()) wide.resize(2 * kRenderBlockFrames);
  const std::size_t n = block.n;
  for (std::size_t i = worker; i < measures.states.size(); i += workers) {
    const StereoBuffer& b = bounce_block(block, i);
    for (std::size_t j = 0; j < n; ++j) {
      wide[j] = b.left[j];
      wide[kRenderBlockFrames + j] = b.right[j];
    }
    const double* channels[2] = {wide.data(), wide.data() + kRenderBlockFrames};
    push_measure_block(measures.states[i], channels, n);
  }
}

Status take_block(Outputs& out, const FinishedBlock& block) {
  const std::size_t n = block.n;
  auto write = [n](WavWriter& writer, const StereoBuffer& b) {
    return writer.write_stereo_block({b.left.data(), n}, {b.right.data(), n});
  };
  for (std::size_t t = 0; t < out.tracks.size(); ++t) {
    if (Status s = write(out.tracks[t], block.tracks[t]); !s) return s;
  }
  for (std::size_t b = 0; b < out.buses.size(); ++b) {
    if (Status s = write(out.buses[b], block.buses[b]); !s) return s;
  }
  if (Status s = write(*out.master, block.master); !s) return s;

  const float* master[2] = {block.master.left.data(), block.master.right.data()};
  push_loudness_block(out.meter, master, n);
  std::vector<const float*> bus_left, bus_right;
  for (const StereoBuffer& bus : block.buses) {
    bus_left.push_back(bus.left.data());
    bus_right.push_back(bus.right.data());
  }
  push_curve_block(out.curves, master[0], master[1], bus_left, bus_right, n);
  return ok_status();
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
  out.meter = new_loudness_meter(rate, 2);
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

  const std::size_t wanted = audio::crew_size(options.threads);
  const std::size_t bus_count = session.buses.size();
  const std::size_t track_files = keep == BounceKeep::all ? graph.voices.size() : 0;
  FinishedBlock pending = finished_block(bus_count, track_files);
  bool have_pending = false;
  const std::vector<PlannedBounce> planned = planned_bounces(session, keep);
  // The measuring is shared by the workers and this thread, whose share
  // comes after theirs.
  BounceMeasures measures = new_bounce_measures(planned.size(), session.sample_rate, length, wanted + 1);
  std::vector<std::vector<std::size_t>> shares;
  // Made after everything its jobs touch, so that however this function
  // is left, the crew finishes its round before any of that goes.
  std::optional<audio::BlockCrew> workers(std::in_place, wanted);
  // Voices and buses are independent of each other and summed in session
  // order, so the crew may be smaller than asked without changing a bit.
  const std::size_t w = workers->size();
  if (w == 0) return fail("failed to spawn thread");
  const std::size_t measurers = w + 1;
  shares = deal_voices(graph, w);

  // The graph runs `latency` frames further than the session is long, and
  // those first frames, which the master lags by, are left out of every
  // file alike. (A bus or track bounce is taken where it leaves its chain,
  // lined up within its bus; it lags nothing while no processor reports
  // latency, as none of the studio's own do.)
  const std::uint64_t skip = graph.latency;
  const std::uint64_t end = length + skip;
  Status status;
  Clock::time_point reported = Clock::now();
  std::uint64_t position = 0;
  while (position < end && status) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - position, kRenderBlockFrames));
    // The workers render this block's voices and measure the bounces of
    // the block before it, while this thread writes that block, takes it
    // into the master's meter and curves, and measures its own share.
    const bool measure = have_pending;
    workers->start([&, position, n, measure](std::size_t worker) {
      render_voices(graph, shares[worker], position, n);
      if (measure) measure_share(measures, pending, worker, measurers);
    });
    Status taken = ok_status();
    if (have_pending) {
      taken = take_block(out, pending);
      measure_share(measures, pending, w, measurers);
    }
    have_pending = false;
    Status rendered = workers->finish();
    if (!rendered) status = crew_failure(rendered);
    if (!taken && status) status = std::move(taken);
    if (!status) break;

    gather_block(graph, n);
    if (bus_count > 1) {
      Status processed = workers->run([&, position, n](std::size_t worker) {
        for (std::size_t b = worker; b < bus_count; b += w) process_bus_block(graph, b, position, n);
      });
      if (!processed) {
        status = crew_failure(processed);
        break;
      }
    } else {
      for (std::size_t b = 0; b < bus_count; ++b) process_bus_block(graph, b, position, n);
    }
    mix_master_block(graph, position, n);
    if (auto bad = non_finite_in_block(graph, session, position, n)) {
      status = fail(*bad);
      break;
    }

    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(n, skip > position ? skip - position : 0));
    const std::size_t kept = n - from;
    for (std::size_t t = 0; t < track_files; ++t) {
      if (graph.sounded[t]) {
        const Voice& voice = graph.voices[t];
        copy_into(pending.tracks[t], voice.left.data() + from, voice.right.data() + from, kept);
      } else {
        std::fill_n(pending.tracks[t].left.begin(), kept, 0.0f);
        std::fill_n(pending.tracks[t].right.begin(), kept, 0.0f);
      }
    }
    for (std::size_t b = 0; b < bus_count; ++b) {
      const StereoBuffer& slot = graph.mixer.slots[b];
      copy_into(pending.buses[b], slot.left.data() + from, slot.right.data() + from, kept);
    }
    const StereoBuffer& master = graph.mixer.master;
    copy_into(pending.master, master.left.data() + from, master.right.data() + from, kept);
    pending.n = kept;
    have_pending = kept > 0;

    position += n;
    if (progress && elapsed_ms(reported) > 250) {
      progress(static_cast<double>(position) / static_cast<double>(end) * 0.8);
      reported = Clock::now();
    }
  }
  if (status && have_pending) {
    workers->start([&](std::size_t worker) { measure_share(measures, pending, worker, measurers); });
    Status taken = take_block(out, pending);
    measure_share(measures, pending, w, measurers);
    Status measured = workers->finish();
    status = measured ? std::move(taken) : crew_failure(measured);
  }
  if (!status) return std::move(status).error();
  graph = MixGraph{};

  if (Status finished = finalize_outputs(out); !finished) return std::move(finished).error();
  const LevelCurves curves = finish_curves(std::move(out.curves), out.meter);
  if (auto failed = project::frames_store().save(folder / "frames.json",
                                                  {serialize_level_curves(curves)})) {
    return fs::save_failure(project_dir, folder / "frames.json", Error(failed->message),
                            fs::FileUse::write);
  }
  if (progress) progress(0.85);

  // Each bounce's figures finished on the crew, in the planned order.
  std::vector<Bounce> bounces(planned.size());
  Status finished = workers->run([&](std::size_t worker) {
    for (std::size_t i = worker; i < planned.size(); i += w) {
      MeasuredFile measured = finish_measure(measures.states[i]);
      Bounce& bounce = bounces[i];
      bounce.kind = planned[i].kind;
      bounce.id = planned[i].id;
      bounce.name = planned[i].name;
      bounce.file = planned[i].keep ? planned[i].file : std::string();
      bounce.measurements = std::move(measured.measurements);
    }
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
