#include "swung_song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <tuple>

#include "base/json/value.h"
#include "daw/audio/block_reader.h"
#include "daw/audio/wav.h"
#include "support/files.h"
#include "support/programs.h"

namespace sorvani::arrange {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kTicks = 960;  // a beat
constexpr int kBar = 4 * kTicks;
constexpr const char* kStems[] = {"kick", "snare", "hats", "bass", "lead", "pad"};

enum class Part { intro, build, drop1, pause, drop2, outro };

bool in(Part p, std::initializer_list<Part> parts) {
  return std::find(parts.begin(), parts.end(), p) != parts.end();
}

struct Note {
  int tick = 0;
  int channel = 0;
  int key = 0;
  int velocity = 0;
  int length = 0;
};

// An eight-bar progression: the root and three chord tones of each bar.
constexpr int kChords[8][4] = {{45, 52, 57, 60}, {41, 48, 53, 57}, {48, 55, 60, 64}, {43, 50, 55, 59},
                               {50, 57, 62, 65}, {45, 52, 57, 64}, {41, 48, 53, 60}, {43, 50, 55, 62}};

struct Lead {
  int base;
  std::vector<int> steps;
};

Lead lead_of(Part p) {
  switch (p) {
    case Part::build: return {67, {0, 7, 12, 7}};
    case Part::drop1: return {72, {0, 3, 7, 10, 12, 10, 7, 3}};
    case Part::pause: return {79, {12, 7}};
    default: return {76, {0, 5, 7, 12, 7, 5, 3, 0}};
  }
}

// Every section sounds its own way, and within one every bar differs, so a
// bar of the record is one bar of the stems.
std::vector<Note> notes_of(std::string_view stem) {
  std::vector<Note> notes;
  for (int b = 0; b < static_cast<int>(kSwungSongBars); ++b) {
    const Part p = static_cast<Part>(b / 8);
    const int t0 = b * kBar;
    const int* chord = kChords[b % 8];
    // A section's last bar ends on a fill after the fourth beat, so each
    // drum plays into the grid bar where its section's last beats lie.
    const bool fill = b % 8 == 7;
    if (stem == "kick" && p != Part::intro && p != Part::pause) {
      for (int q = 0; q < 4; ++q) notes.push_back({t0 + q * kTicks, 9, 36, 110, 120});
      if (fill) notes.push_back({t0 + 7 * kTicks / 2, 9, 36, 90, 120});
    }
    if (stem == "snare" && in(p, {Part::drop1, Part::drop2, Part::outro})) {
      for (int q : {1, 3}) notes.push_back({t0 + q * kTicks, 9, 38, 100, 120});
      if (fill) notes.push_back({t0 + 7 * kTicks / 2, 9, 38, 80, 120});
    }
    if (stem == "hats" && p != Part::pause) {
      // Swung eighths: each off-beat two thirds of the way through its beat.
      for (int q = 0; q < 4; ++q) {
        notes.push_back({t0 + q * kTicks, 9, 42, 90, 60});
        notes.push_back({t0 + q * kTicks + 2 * kTicks / 3, 9, 42, 70, 60});
      }
      if (fill) {
        for (int tick : {7 * kTicks / 2, 15 * kTicks / 4}) notes.push_back({t0 + tick, 9, 42, 120, 60});
      }
    }
    if (stem == "bass" && in(p, {Part::drop1, Part::drop2})) {
      for (int e = 0; e < 8; ++e) {
        notes.push_back({t0 + e * kTicks / 2, 0, chord[0] - 12 + (e % 2 == 0 ? 0 : 12), 100, kTicks / 3});
      }
    }
    if (stem == "bass" && p == Part::outro) notes.push_back({t0, 0, chord[0] - 24, 100, kBar - 60});
    if (stem == "lead" && in(p, {Part::build, Part::drop1, Part::pause, Part::drop2})) {
      const Lead lead = lead_of(p);
      const int step = kBar / static_cast<int>(lead.steps.size());
      for (std::size_t e = 0; e < lead.steps.size(); ++e) {
        const int key = lead.base + lead.steps[(e + b) % lead.steps.size()] + b % 8;
        notes.push_back({t0 + static_cast<int>(e) * step, 1, key, 90, step - 40});
      }
    }
    if (stem == "pad" && in(p, {Part::intro, Part::build, Part::pause, Part::outro})) {
      for (int k = 1; k < 4; ++k) notes.push_back({t0, 2, chord[k], 70, kBar - kTicks});
    }
  }
  return notes;
}

std::string midi_csv(std::string_view stem, const SwungSongSpec& spec) {
  std::ostringstream csv;
  csv << "0, 0, Header, 1, 1, " << kTicks << "\n1, 0, Start_track\n1, 0, Tempo, "
      << std::lround(60e6 / spec.tempo) << "\n";
  if (stem == "bass") csv << "1, 0, Program_c, 0, 38\n";
  if (stem == "lead") csv << "1, 0, Program_c, 1, 81\n";
  if (stem == "pad") csv << "1, 0, Program_c, 2, 16\n";
  // At one tick the offs go first, so a note that ends as the next begins
  // never cuts it.
  std::vector<std::tuple<int, int, std::string>> events;
  for (const Note& n : notes_of(stem)) {
    const std::string channel_key = std::to_string(n.channel) + ", " + std::to_string(n.key) + ", ";
    events.emplace_back(n.tick, 1, "Note_on_c, " + channel_key + std::to_string(n.velocity));
    events.emplace_back(n.tick + n.length, 0, "Note_off_c, " + channel_key + "0");
  }
  std::sort(events.begin(), events.end());
  for (const auto& [tick, order, text] : events) csv << "1, " << tick << ", " << text << "\n";
  csv << "1, " << kSwungSongBars * kBar << ", End_track\n0, 0, End_of_file\n";
  return csv.str();
}

// The stem as fluidsynth plays it (no reverb or chorus), after the first
// beat's silence, `frames` long.
std::vector<float> render_stem(const stdfs::path& dir, std::string_view stem, const SwungSongSpec& spec,
                               std::uint64_t frames) {
  const std::string name(stem);
  testing::write_text(dir / (name + ".csv"), midi_csv(stem, spec));
  const stdfs::path midi = dir / (name + ".mid");
  const stdfs::path played = dir / (name + ".fluid.wav");
  EXPECT_EQ(testing::run_program({"csvmidi", (dir / (name + ".csv")).string(), midi.string()}), 0);
  EXPECT_EQ(testing::run_program({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r",
                                  std::to_string(spec.rate), "-O", "float", "-T", "wav", "-F",
                                  played.string(), kSoundFont, midi.string()}),
            0);
  const std::vector<float> music = read_stereo(played);
  stdfs::remove(played);
  std::vector<float> out(2 * frames, 0.0f);
  const std::size_t at = 2 * spec.first_beat;
  std::copy_n(music.begin(), std::min(music.size(), out.size() - std::min(at, out.size())), out.begin() + at);
  return out;
}

// A tone no stem plays: two partials with a slow tremolo.
void append_foreign(std::vector<float>& record, std::uint64_t frames, std::uint32_t rate) {
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double v = (0.08 * std::sin(2 * std::numbers::pi * 311.0 * t) +
                      0.05 * std::sin(2 * std::numbers::pi * 1187.0 * t)) *
                     (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 1.3 * t));
    record.push_back(static_cast<float>(v));
    record.push_back(static_cast<float>(v));
  }
}

// The buses the arranged track order sorts by.
std::string bus_of(const std::string& stem) {
  if (stem == "bass" || stem == "pad") return stem;
  return stem == "lead" ? "synth" : "drums";
}

}  // namespace

std::uint64_t music_bar_frame(const SwungSongSpec& spec, std::uint64_t m) {
  const double bar = static_cast<double>(spec.rate) * 240.0 / spec.tempo;
  return spec.first_beat + static_cast<std::uint64_t>(std::llround(static_cast<double>(m) * bar));
}

std::vector<float> read_stereo(const stdfs::path& file) {
  std::vector<float> samples;
  auto reader = audio::open_wav_stream(file.string());
  EXPECT_TRUE(reader.ok()) << file;
  if (!reader) return samples;
  const std::size_t channels = (*reader)->channels();
  std::vector<std::vector<float>> buffers(channels, std::vector<float>(8192));
  std::vector<float*> out;
  for (auto& b : buffers) out.push_back(b.data());
  for (;;) {
    Result<std::size_t> got = (*reader)->read(out, 8192);
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      samples.push_back(buffers.front()[i]);
      samples.push_back(buffers.back()[i]);
    }
  }
  return samples;
}

json::Value song_track(const stdfs::path& dir, const std::string& id, const std::string& bus,
                       std::uint64_t frames) {
  json::Value t = json::Value::object();
  t["id"] = id;
  t["name"] = id;
  t["file"] = (dir / (id + ".wav")).string();
  t["role"] = "";
  t["colour"] = "#808080";
  t["offset"] = 0;
  t["frames"] = frames;
  t["channels"] = 2;
  t["bus"] = bus;
  return t;
}

json::Value song_reference(const stdfs::path& file, std::uint64_t frames, std::uint32_t rate) {
  json::Value reference = json::Value::object();
  reference["name"] = "record";
  reference["file"] = file.string();
  reference["offset"] = 0;
  reference["frames"] = frames;
  reference["channels"] = 2;
  reference["sample_rate"] = rate;
  return reference;
}

std::string song_session_text(std::vector<json::Value> tracks, std::optional<json::Value> reference,
                              double tempo, std::uint32_t rate) {
  json::Value s = json::Value::object();
  s["name"] = "song";
  s["sample_rate"] = rate;
  s["tempo"] = tempo;
  s["tracks"] = json::Value(json::Value::Array(tracks.begin(), tracks.end()));
  s["buses"] = json::Value::array();
  s["master"] = json::Value::object();
  if (reference) s["reference"] = *reference;
  return json::write_value_compact(s);
}

SwungSong make_swung_song(const stdfs::path& dir, const SwungSongSpec& spec,
                          const std::vector<RecordPiece>& record) {
  SwungSong song;
  song.dir = dir;
  // Half a second of the instruments' release after the last bar.
  song.stem_frames = music_bar_frame(spec, kSwungSongBars) + spec.rate / 2;
  std::vector<float> mix(2 * song.stem_frames, 0.0f);
  std::vector<json::Value> tracks;
  for (const char* stem : kStems) {
    const std::vector<float> samples = render_stem(dir, stem, spec, song.stem_frames);
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += samples[i];
    const stdfs::path file = dir / (std::string(stem) + ".wav");
    EXPECT_TRUE(audio::write_wav_file(file.string(), spec.rate, samples).ok());
    tracks.push_back(song_track(dir, stem, bus_of(stem), song.stem_frames));
    song.stems.push_back(stem);
  }
  std::vector<float> spliced;
  for (const RecordPiece& piece : record) {
    const std::uint64_t from = music_bar_frame(spec, piece.from);
    const std::uint64_t to = piece.to == kStemsEnd ? song.stem_frames : music_bar_frame(spec, piece.to);
    if (piece.foreign) {
      song.foreign.emplace_back(spliced.size() / 2, spliced.size() / 2 + (to - from));
      append_foreign(spliced, to - from, spec.rate);
    } else {
      // The song's first bar starts with the silence before the first beat.
      const std::uint64_t first = piece.from == 0 ? 0 : from;
      spliced.insert(spliced.end(), mix.begin() + 2 * first, mix.begin() + 2 * to);
    }
  }
  song.record_frames = spliced.size() / 2;
  const stdfs::path record_file = dir / "record.wav";
  EXPECT_TRUE(audio::write_wav_file(record_file.string(), spec.rate, spliced).ok());

  song.session_text = song_session_text(tracks, song_reference(record_file, song.record_frames, spec.rate),
                                        spec.tempo, spec.rate);
  return song;
}

}  // namespace sorvani::arrange
