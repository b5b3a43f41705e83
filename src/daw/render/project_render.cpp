#include "daw/render/project_render.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fs/fs.h"
#include "daw/audio/wav.h"
#include "daw/project/documents.h"
#include "daw/project/session_file.h"
#include "daw/project/validate.h"
#include "daw/render/bounce.h"
#include "daw/render/curves.h"
#include "daw/render/mixer.h"
#include "daw/render/voice.h"
#include "integrations/loudness/loudness.h"

namespace sorvani::render {
namespace {

using Clock = std::chrono::steady_clock;

// A fixed crew of threads that runs one task on every member and waits for
// all of them: started once per render, reused for every block, so a long
// song costs no thread start-ups. A task that throws is reported by wait().
class BlockWorkers {
 public:
  explicit BlockWorkers(std::size_t count) {
    threads_.reserve(count);
    try {
      for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { loop(i); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~BlockWorkers() { stop(); }
  BlockWorkers(const BlockWorkers&) = delete;
  BlockWorkers& operator=(const BlockWorkers&) = delete;

  std::size_t size() const { return threads_.size(); }

  void start(std::function<void(std::size_t)> task) {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    remaining_ = threads_.size();
    ++generation_;
    wake_.notify_all();
  }

  Status wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return remaining_ == 0; });
    if (failure_) return fail("render thread panicked: " + *failure_);
    return ok_status();
  }

  void run(std::function<void(std::size_t)> task, Status& status) {
    start(std::move(task));
    Status waited = wait();
    if (status && !waited) status = std::move(waited);
  }

 private:
  void loop(std::size_t index) {
    std::uint64_t seen = 0;
    for (;;) {
      std::function<void(std::size_t)>* task = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        task = &task_;
      }
      std::optional<std::string> failed;
      try {
        (*task)(index);
      } catch (const std::exception& e) {
        failed = e.what();
      } catch (...) {
        failed = "unknown exception";
      }
      std::lock_guard lock(mutex_);
      if (failed && !failure_) failure_ = std::move(failed);
      if (--remaining_ == 0) done_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void(std::size_t)> task_;
  std::uint64_t generation_ = 0;
  std::size_t remaining_ = 0;
  bool stopping_ = false;
  std::optional<std::string> failure_;
  std::vector<std::thread> threads_;
};

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Voices dealt to buckets: longest span first (ties keep session order),
// then every W-th voice of that order to the same bucket, so the long
// tracks spread over the threads.
std::vector<std::vector<std::size_t>> deal_voices(const std::vector<Voice>& voices, std::size_t w) {
  std::vector<std::size_t> order(voices.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto span = [&](std::size_t i) { return voices[i].last_end - voices[i].first_start; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return span(a) > span(b); });
  std::vector<std::vector<std::size_t>> buckets(w);
  for (std::size_t i = 0; i < order.size(); ++i) buckets[i % w].push_back(order[i]);
  return buckets;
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
// the finished blocks in order.
struct Outputs {
  std::optional<WavWriter> master;
  std::vector<WavWriter> buses;
  std::vector<WavWriter> tracks;
  LoudnessMeter meter;
  CurveAnalyser curves;
};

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
  if (Status made = fs::create_folders(folder); !made) return std::move(made).error();
  const std::uint64_t length = project::session_length_frames(session);
  if (length == 0) return fail("the session has no tracks");
  if (Status renderable = check_renderable(session, length); !renderable) {
    return std::move(renderable).error();
  }

  RenderReport report;
  std::vector<Voice> voices = build_track_voices(session, report.notes);
  check_sidechain_keys(session, report.notes);
  BusMixer mixer = build_bus_mixer(session);

  auto opened = open_outputs(session, folder, keep);
  if (!opened) return std::move(opened).error();
  Outputs out = std::move(opened).value();

  const std::size_t w = options.threads > 0 ? options.threads : render_thread_count();
  std::optional<BlockWorkers> workers;
  try {
    workers.emplace(w);
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  const std::vector<std::vector<std::size_t>> buckets = deal_voices(voices, w);
  const std::size_t bus_count = session.buses.size();
  const std::size_t track_files = keep == BounceKeep::all ? voices.size() : 0;
  FinishedBlock pending = finished_block(bus_count, track_files);
  bool have_pending = false;
  std::vector<char> sounded(voices.size(), 0);

  Status status;
  Clock::time_point reported = Clock::now();
  std::uint64_t position = 0;
  while (position < length && status) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - position, kRenderBlockFrames));
    // The workers render this block's voices while this thread writes and
    // measures the block before it.
    workers->start([&, position, n](std::size_t worker) {
      for (std::size_t v : buckets[worker]) sounded[v] = render_voice_block(voices[v], position, n);
    });
    Status taken = have_pending ? take_block(out, pending) : ok_status();
    Status rendered = workers->wait();
    if (!rendered) status = std::move(rendered);
    if (!taken && status) status = std::move(taken);
    if (!status) break;

    gather_voices(mixer, voices, sounded, n);
    if (bus_count > 1) {
      workers->run(
          [&, position, n](std::size_t worker) {
            for (std::size_t b = worker; b < bus_count; b += w) process_bus(mixer, b, position, n);
          },
          status);
      if (!status) break;
    } else {
      for (std::size_t b = 0; b < bus_count; ++b) process_bus(mixer, b, position, n);
    }
    for (std::size_t t = 0; t < track_files; ++t) {
      if (sounded[t]) {
        copy_into(pending.tracks[t], voices[t].left.data(), voices[t].right.data(), n);
      } else {
        std::fill_n(pending.tracks[t].left.begin(), n, 0.0f);
        std::fill_n(pending.tracks[t].right.begin(), n, 0.0f);
      }
    }
    for (std::size_t b = 0; b < bus_count; ++b) {
      copy_into(pending.buses[b], mixer.slots[b].left.data(), mixer.slots[b].right.data(), n);
    }
    mix_master(mixer, position, n);
    copy_into(pending.master, mixer.master.left.data(), mixer.master.right.data(), n);
    pending.n = n;
    have_pending = true;

    position += n;
    if (progress && elapsed_ms(reported) > 250) {
      progress(static_cast<double>(position) / static_cast<double>(length) * 0.8);
      reported = Clock::now();
    }
  }
  workers.reset();
  if (status && have_pending) status = take_block(out, pending);
  if (!status) return std::move(status).error();
  voices.clear();

  if (Status finished = finalize_outputs(out); !finished) return std::move(finished).error();
  const LevelCurves curves = finish_curves(std::move(out.curves), out.meter);
  if (auto failed = project::frames_store().save(folder / "frames.json",
                                                  {serialize_level_curves(curves)})) {
    return Error(failed->message);
  }
  if (progress) progress(0.85);

  std::vector<BounceJob> jobs;
  for (const PlannedBounce& planned : planned_bounces(session, keep)) {
    jobs.push_back({planned.kind, planned.id, planned.name, folder / planned.file, planned.keep});
  }
  auto bounces = measure_bounces(jobs);
  if (!bounces) return std::move(bounces).error();
  if (progress) progress(1.0);

  report.revision = fs::display(folder.filename());
  report.session = session.name;
  report.created_unix = unix_seconds_now();
  report.elapsed_ms = elapsed_ms(started);
  report.sample_rate = session.sample_rate;
  report.frames = length;
  report.bounces = std::move(bounces).value();
  return report;
}

}  // namespace sorvani::render
