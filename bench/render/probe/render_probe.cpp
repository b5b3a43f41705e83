// render_probe render OUT STEMS THREADS
//     renders the benchmark's song over the stems in STEMS (stem-0.wav ..
//     stem-5.wav) and two smaller projects over synthetic stems (a keyed
//     bus compressor, automation, clips, a muted track and a tail; tracks
//     straight to the master through every kind of insert) on THREADS
//     worker threads, into OUT/bench, OUT/keyed and OUT/direct, each with
//     its curves (frames.json) and its measured figures (figures.txt).
// render_probe compare BEFORE AFTER
//     compares the bounces of two such folders: for every WAV file of
//     BEFORE, whether AFTER's has the same bytes and the largest sample
//     difference in dBFS; for the curves and the figures, whether they
//     have the same bytes. Exits 1 when a file is missing or differs in
//     length, a sample differs by more than -120 dBFS, or curves or
//     figures differ.
//
// For holding a change to the render's internals to the bounces of an
// earlier build: render with both, then compare.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../support/bench_session.h"
#include "../../support/synthetic_stem.h"
#include "daw/audio/wav.h"
#include "daw/render/project_render.h"
#include "records/session.h"

namespace {

using namespace sorvani;
namespace stdfs = std::filesystem;

constexpr std::uint32_t kRate = 48000;

Track synthetic_track(const stdfs::path& stems, std::size_t stem, const std::string& id,
                      const std::string& bus) {
  Track track = bench::render_bench_track(stems, stem);
  track.id = id;
  track.name = id;
  track.bus = bus;
  track.strip = Strip{};
  return track;
}

// A keyed bus compressor (on a track and on a bus), an insert heard in a
// window, gain and mute lanes, clips, a muted track, a track sent to a bus
// that does not exist, and a tail.
Session probe_session(const char* name, double tempo, double tail_seconds) {
  Session session;
  session.name = name;
  session.sample_rate = kRate;
  session.tempo = tempo;
  session.tail_seconds = tail_seconds;
  return session;
}

Session keyed_session(const stdfs::path& stems) {
  Session session = probe_session("keyed", 128.0, 0.75);
  Track kick = synthetic_track(stems, 0, "kick", "drums");
  kick.strip.inserts = {Insert{CompressorParams{}}};
  Track hat = synthetic_track(stems, 1, "hat", "drums");
  hat.offset = 12000;
  hat.strip.pan = -0.6;
  hat.strip.automation.push_back(Automation{30000, 90000, GainLane{-9.0}});
  hat.strip.automation.push_back(Automation{150000, 160000, MuteLane{}});
  Track pad = synthetic_track(stems, 2, "pad", "music");
  pad.clips = {Clip{0, 0, 70000}, Clip{100000, 30000, 90000}, Clip{200000, 5000, 40000}};
  pad.strip.inserts = {Insert{EqParams{}}, Insert{SaturateParams{}}};
  Track bass = synthetic_track(stems, 3, "bass", "music");
  bass.strip.inserts = {Insert{CompressorParams{-30.0, 8.0, 1.0, 60.0, 0.0}}, Insert{ClipParams{}}};
  Track muted = synthetic_track(stems, 4, "muted", "music");
  muted.strip.mute = true;
  Track stray = synthetic_track(stems, 5, "stray", "nowhere");
  stray.strip.inserts = {Insert{WidthParams{1.4, 120.0}}};
  session.tracks = {kick, hat, pad, bass, muted, stray};

  CompressorParams ducker;
  ducker.sidechain = {"kick", "drums"};
  Bus drums{"drums", "Drums", "", Strip{}};
  drums.strip.inserts = {Insert{EqParams{80.0, 100.0, 3.0}}};
  Bus music{"music", "Music", "", Strip{}};
  music.strip.inserts = {Insert{ducker}, Insert{ReverbParams{}}};
  music.strip.automation.push_back(Automation{60000, 80000, InsertLane{1}});
  Bus echo{"echo", "Echo", "", Strip{}};
  echo.strip.inserts = {Insert{DelayParams{}}};
  session.buses = {drums, music, echo};
  session.master.inserts = {Insert{CompressorParams{}}, Insert{LimiterParams{}}};
  return session;
}

// Tracks straight to the master, every kind of insert on them, no buses.
Session direct_session(const stdfs::path& stems) {
  Session session = probe_session("direct", 90.0, 0.1);
  const std::vector<std::vector<Insert>> chains = {
      {Insert{EqParams{30.0, 120.0, 4.0, 900.0, -3.0, 1.2, 6000.0, 2.0, 15000.0}}},
      {Insert{CompressorParams{-12.0, 2.0, 3.0, 200.0, 12.0, 4.0, 0.6}}, Insert{SaturateParams{12.0, -3.0, 0.5}}},
      {Insert{DelayParams{}}, Insert{CompressorParams{-40.0, 20.0, 0.1, 20.0, 0.0}}},
      {Insert{ReverbParams{}}, Insert{ClipParams{6.0, -2.0, 6.0}}},
      {Insert{EqParams{}}, Insert{CompressorParams{}}, Insert{SaturateParams{}}, Insert{WidthParams{0.5, 0.0}}},
  };
  for (std::size_t i = 0; i < chains.size(); ++i) {
    Track track = synthetic_track(stems, i, "d" + std::to_string(i), "");
    track.offset = 7000 * i;
    track.strip.inserts = chains[i];
    track.strip.gain_db = -3.0;
    session.tracks.push_back(track);
  }
  session.master.inserts = {Insert{EqParams{0.0, 100.0, 0.0, 1000.0, 0.0, 0.7, 8000.0, 0.0, 18000.0}},
                            Insert{LimiterParams{}}};
  return session;
}

int render_projects(const stdfs::path& out, const stdfs::path& stems, std::size_t threads) {
  const stdfs::path synthetic = out / "stems";
  stdfs::create_directories(synthetic);
  for (std::size_t i = 0; i < bench::kRenderBenchStems; ++i) {
    bench::write_synthetic_stem(synthetic / ("stem-" + std::to_string(i) + ".wav"), i, 7.0, kRate);
  }
  struct Project {
    const char* name;
    Session session;
    BounceKeep keep;
  };
  const Project projects[] = {
      {"bench", bench::render_bench_session(stems, kRate), BounceKeep::buses},
      {"keyed", keyed_session(synthetic), BounceKeep::all},
      {"direct", direct_session(synthetic), BounceKeep::all},
  };
  for (const Project& project : projects) {
    auto report = render::render_project(project.session, out / project.name, project.keep, nullptr,
                                         render::ProjectRenderOptions{threads});
    if (!report) {
      std::fprintf(stderr, "%s: %s\n", project.name, report.error().message.c_str());
      return 1;
    }
    // The measured figures beside the bounces, every digit kept, so that
    // two builds' figures compare byte for byte as their files do.
    std::ofstream figures(out / project.name / "figures.txt");
    for (const Bounce& bounce : report.value().bounces) {
      for (const Measurement& m : bounce.measurements) {
        char line[160];
        std::snprintf(line, sizeof line, "%s %s %.17g %.17g\n", bounce.id.c_str(), m.channel.c_str(), m.value, m.floor);
        figures << line;
      }
    }
    std::printf("%s: %llu frames in %llu ms\n", project.name,
                static_cast<unsigned long long>(report.value().frames),
                static_cast<unsigned long long>(report.value().elapsed_ms));
  }
  return 0;
}

std::vector<char> file_bytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> samples(const stdfs::path& path) {
  std::vector<float> all;
  auto reader = audio::WavReader::open(path.string());
  if (!reader) return all;
  float sample = 0.0f;
  while (reader.value().next_float(sample)) all.push_back(sample);
  return all;
}

int compare(const stdfs::path& before, const stdfs::path& after) {
  int status = 0;
  std::vector<stdfs::path> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(before)) {
    const stdfs::path name = entry.path().filename();
    const bool bounce = entry.path().extension() == ".wav";
    const bool figures = name == "frames.json" || name == "figures.txt";
    if ((bounce || figures) && entry.path().parent_path().filename() != "stems") {
      files.push_back(stdfs::relative(entry.path(), before));
    }
  }
  std::sort(files.begin(), files.end());
  for (const stdfs::path& file : files) {
    if (!stdfs::exists(after / file)) {
      std::printf("%-28s missing\n", file.c_str());
      status = 1;
      continue;
    }
    if (file_bytes(before / file) == file_bytes(after / file)) {
      std::printf("%-28s same bytes\n", file.c_str());
      continue;
    }
    if (file.extension() != ".wav") {
      std::printf("%-28s differs\n", file.c_str());
      status = 1;
      continue;
    }
    const std::vector<float> a = samples(before / file);
    const std::vector<float> b = samples(after / file);
    if (a.size() != b.size()) {
      std::printf("%-28s lengths differ: %zu and %zu samples\n", file.c_str(), a.size(), b.size());
      status = 1;
      continue;
    }
    double largest = 0.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
      largest = std::max(largest, d);
      differing += d > 0.0 ? 1 : 0;
    }
    const double dbfs = 20.0 * std::log10(largest);
    std::printf("%-28s %zu of %zu samples differ, by at most %.1f dBFS\n", file.c_str(), differing, a.size(), dbfs);
    if (dbfs > -120.0) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "render" && argc == 5) return render_projects(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
  if (command == "compare" && argc == 4) return compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: render_probe render OUT STEMS THREADS | render_probe compare BEFORE AFTER\n");
  return 2;
}
