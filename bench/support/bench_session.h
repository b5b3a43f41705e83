#pragma once
// The render benchmark's song: 24 stereo tracks over six stems, each with
// an eq, a compressor and a saturation, on two buses (one with a reverb),
// and a limiter on the master. Shared by the benchmark and the render
// probe, so the figures and the compared bounces come from the same mix.

#include <cstddef>
#include <filesystem>
#include <string>

#include "daw/audio/wav.h"
#include "records/session.h"

namespace sorvani::bench {

inline constexpr std::size_t kRenderBenchStems = 6;
inline constexpr std::size_t kRenderBenchTracks = 24;

// Track `index` over stem-<index mod 6>.wav of `stems`.
inline Track render_bench_track(const std::filesystem::path& stems, std::size_t index) {
  const std::filesystem::path file = stems / ("stem-" + std::to_string(index % kRenderBenchStems) + ".wav");
  auto header = audio::read_wav_header(file.string());
  Track track;
  track.id = "t" + std::to_string(index);
  track.name = track.id;
  track.file = file.string();
  track.channels = 2;
  track.frames = header ? header.value().sample_count / header.value().channels : 0;
  track.bus = index % 3 == 0 ? "verb" : "mix";
  track.strip.pan = -0.9 + 1.8 * static_cast<double>(index) / kRenderBenchTracks;
  EqParams eq;
  eq.hp_hz = 40.0;
  eq.mid_db = -2.0;
  CompressorParams compressor;
  compressor.threshold_db = -20.0;
  SaturateParams saturate;
  track.strip.inserts = {Insert{eq}, Insert{compressor}, Insert{saturate}};
  return track;
}

inline Session render_bench_session(const std::filesystem::path& stems, std::uint32_t rate) {
  Session session;
  session.name = "bench";
  session.sample_rate = rate;
  session.tempo = 124.0;
  session.tail_seconds = 0.0;
  for (std::size_t i = 0; i < kRenderBenchTracks; ++i) session.tracks.push_back(render_bench_track(stems, i));
  Bus verb{"verb", "Reverb", "", Strip{}};
  verb.strip.inserts = {Insert{ReverbParams{}}};
  session.buses = {verb, Bus{"mix", "Mix", "", Strip{}}};
  session.master.inserts = {Insert{LimiterParams{}}};
  return session;
}

}  // namespace sorvani::bench
