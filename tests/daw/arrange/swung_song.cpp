/*
 * Makes a synthetic song with a known arrangement for tests. Notes are computed from a spec,
 * written as CSV, converted by csvmidi and played by fluidsynth, one stem at a time. The record is
 * then spliced from the summed stems, rendered afresh from moved notes, or spliced from another
 * tune, and may be mastered with sox. Notes are counted in ticks and audio in frames;
 * music_beat_frame places a beat in frames for both the splicing and the lengths. make_swung_song
 * drives all this and returns the true piece positions with the session text. Failing outside
 * tools are reported as gtest expectations, and the work goes on.
 */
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
// The divisions used below come out whole: a half is 480 ticks, a quarter 240, a third 320 and the
// swung offbeat 640.
constexpr int kTicks = 960;  // a beat
constexpr int kBar = 4 * kTicks;
// This order is the track order of the song, which stems_of keeps.
constexpr const char* kStems[] = {"kick", "snare", "hats", "bass", "lead", "pad"};

// The order is the order in the song: notes_of casts a section's number straight to this type.
enum class Part { intro, build, drop1, pause, drop2, outro };

bool in(Part p, std::initializer_list<Part> parts) {
  return std::find(parts.begin(), parts.end(), p) != parts.end();
}

// `tick` and `length` are in ticks, `tick` from the start of the song. Channels count from 0, so 9
// is the General MIDI drum channel; bass, lead and pad use 0, 1 and 2.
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

// A melodic figure: `base` is a MIDI key and `steps` are semitones above it, spread evenly over
// one bar whatever their number.
struct Lead {
  int base;
  std::vector<int> steps;
};

// notes_of asks for the sections in which the lead plays, so the default case serves the second
// drop.
Lead lead_of(Part p) {
  switch (p) {
    case Part::build: return {67, {0, 7, 12, 7}};
    case Part::drop1: return {72, {0, 3, 7, 10, 12, 10, 7, 3}};
    case Part::pause: return {79, {12, 7}};
    default: return {76, {0, 5, 7, 12, 7, 5, 3, 0}};
  }
}

// A number drawn from the seed for the k-th choice (splitmix64).
std::uint64_t drawn(std::uint32_t seed, std::uint64_t k) {
  // The seed fills the upper half and `k` the lower, so for `k` below 2^32 two different pairs
  // never start from the same state.
  std::uint64_t z = (static_cast<std::uint64_t>(seed) << 32) + k + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Every section sounds its own way, and within one every bar differs, so a
// bar of the record is one bar of the stems. Another tune moves the chords
// and the key, the lead's figure and the kick's pattern.
std::vector<Note> notes_of(std::string_view stem, const SwungSongSpec& spec) {
  std::vector<Note> notes;
  const int bars = static_cast<int>(spec.bars);
  // Six equal sections, of at least one bar each, so that a song shorter than six bars doesn't
  // divide by zero below.
  const int section = std::max(1, bars / 6);
  const int beats = spec.beats;
  const int bar_ticks = beats * kTicks;
  for (int b = 0; b < bars; ++b) {
    // Bars left over by the division go to the outro. With 20 bars a section has 3, and bars 18
    // and 19 would give 6 but are held at 5.
    const Part p = static_cast<Part>(std::min(5, b / section));
    // The second drop goes up a fourth, so no bar of it is a bar of the
    // first.
    const bool drop2_anew = p == Part::drop2 && !spec.shaker_drop;
    // The tune moves the key in whole tones. Tune 3 gives 6 semitones, and 11 in a second drop
    // that is made anew.
    const int key = 2 * (spec.tune % 5) + (drop2_anew ? 5 : 0);
    const int t0 = b * bar_ticks;
    const int* chord = kChords[(b + 3 * spec.tune) % 8];
    // A section's last bar ends on a fill after its last beat, so each
    // drum plays into the grid bar where its section's last beats lie.
    const bool fill = b % section == section - 1;
    // The middle of the bar's last beat: with 4 beats, 7 * 960 / 2 = 3360 ticks, which is beat
    // 3.5.
    const int last_half = (2 * beats - 1) * kTicks / 2;
    if (stem == "kick" && p != Part::intro && p != Part::pause) {
      for (int q = 0; q < beats; ++q) notes.push_back({t0 + q * kTicks, 9, 36, 110, 120});
      // Odd tunes add a softer kick at one and a half beats, tick 1440 of the bar.
      if (spec.tune % 2 == 1) notes.push_back({t0 + 3 * kTicks / 2, 9, 36, 80, 120});
      if (fill) notes.push_back({t0 + last_half, 9, 36, 90, 120});
    }
    if (stem == "snare" && in(p, {Part::drop1, Part::drop2, Part::outro})) {
      for (int q = 1; q < beats; q += 2) notes.push_back({t0 + q * kTicks, 9, 38, 100, 120});
      if (fill) notes.push_back({t0 + last_half, 9, 38, 80, 120});
    }
    if (stem == "hats" && p != Part::pause) {
      // The offbeat hat falls at 640 ticks when swung and at 480 when straight.
      const int off = spec.swing ? 2 * kTicks / 3 : kTicks / 2;
      for (int q = 0; q < beats; ++q) {
        notes.push_back({t0 + q * kTicks, 9, 42, 90, 60});
        notes.push_back({t0 + q * kTicks + off, 9, 42, 70, 60});
      }
      if (fill) {
        // Two loud hats, at ticks 3360 and 3600 of a four-beat bar.
        for (int tick : {last_half, last_half + kTicks / 4}) notes.push_back({t0 + tick, 9, 42, 120, 60});
      }
    }
    if (stem == "bass" && in(p, {Part::drop1, Part::drop2})) {
      for (int e = 0; e < 2 * beats; ++e) {
        // Eighth notes that alternate between the octave below the chord's root and the root
        // itself. Each lasts 320 of the 480 ticks between them, so they don't overlap.
        notes.push_back({t0 + e * kTicks / 2, 0, key + chord[0] - 12 + (e % 2 == 0 ? 0 : 12), 100, kTicks / 3});
      }
    }
    if (stem == "bass" && p == Part::outro) notes.push_back({t0, 0, key + chord[0] - 24, 100, bar_ticks - 60});
    if (stem == "lead" && in(p, {Part::build, Part::drop1, Part::pause, Part::drop2})) {
      // With shaker_drop the second drop keeps the first one's figure and key; what it adds is the
      // shaker written on the hats stem further down.
      const Lead lead = lead_of(p == Part::drop2 && spec.shaker_drop ? Part::drop1 : p);
      // In a four-beat bar eight steps come 480 ticks apart and two steps 1920.
      const int step = bar_ticks / static_cast<int>(lead.steps.size());
      for (std::size_t e = 0; e < lead.steps.size(); ++e) {
        // The figure starts one step later in each bar and is also raised by `b % 8` semitones. In
        // the build, with tune 0 and bar 1, the first note is 67 + 7 + 1 = 75.
        const int note = key + lead.base + lead.steps[(e + b + spec.tune) % lead.steps.size()] + b % 8;
        notes.push_back({t0 + static_cast<int>(e) * step, 1, note, 90, step - 40});
      }
    }
    if (stem == "pad" && in(p, {Part::intro, Part::build, Part::pause, Part::outro})) {
      // Starts at 1 to leave out the root. The notes stop a beat before the bar ends.
      for (int k = 1; k < 4; ++k) notes.push_back({t0, 2, key + chord[k], 70, bar_ticks - kTicks});
    }
    if (stem == "hats" && p == Part::drop2 && spec.shaker_drop) {
      for (int q = 0; q < 4 * beats; ++q) notes.push_back({t0 + q * kTicks / 4, 9, 82, q % 2 == 0 ? 100 : 70, 60});
    }
    if (stem == "hats" && p != Part::pause && spec.seed != 0) {
      // Ghost notes on some of the sixteenths between the written ones.
      for (int q = 0; q < 4 * beats; ++q) {
        // Odd sixteenths lie between the written eighths, and about one in four is taken.
        // Multiplying the bar by 64 keeps the draws of different bars apart as long as a bar has
        // at most 16 beats.
        if (q % 2 == 1 && drawn(spec.seed, static_cast<std::uint64_t>(b * 64 + q)) % 4 == 0) {
          // The velocity is 30 to 49, drawn from the place in the bar alone, so a given sixteenth
          // gets the same base loudness in every bar.
          notes.push_back({t0 + q * kTicks / 4, 9, 42, 30 + static_cast<int>(drawn(spec.seed, q) % 20), 40});
        }
      }
    }
  }
  // Seed 0 leaves the written velocities as they are.
  if (spec.seed != 0) {
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const auto step = static_cast<int>(drawn(spec.seed ^ static_cast<std::uint32_t>(stem.size() * 7919), i) % 25);
      // The draw of 0 to 24 becomes a change of -12 to +12, so 90 ends between 78 and 102. The
      // lower bound is 1 because MIDI reads a note-on with velocity 0 as a note-off.
      notes[i].velocity = std::clamp(notes[i].velocity + step - 12, 1, 127);
    }
  }
  return notes;
}

int bar_ticks(const SwungSongSpec& spec) { return spec.beats * kTicks; }

// Writes one stem as a single-track file in the text format that csvmidi reads. `end_tick` sets
// the least length of the track, so a stem that falls silent early still runs to the end of the
// song.
std::string midi_csv(std::string_view stem, const std::vector<Note>& notes, const SwungSongSpec& spec,
                     int end_tick) {
  std::ostringstream csv;
  // MIDI states the tempo in microseconds per beat: 120 beats a minute become 500000.
  csv << "0, 0, Header, 1, 1, " << kTicks << "\n1, 0, Start_track\n1, 0, Tempo, "
      << std::lround(60e6 / spec.tempo) << "\n";
  // Only the pitched stems choose an instrument; the drums play on channel 9.
  if (stem == "bass") csv << "1, 0, Program_c, 0, " << spec.programs[0] << "\n";
  if (stem == "lead") csv << "1, 0, Program_c, 1, " << spec.programs[1] << "\n";
  if (stem == "pad") csv << "1, 0, Program_c, 2, " << spec.programs[2] << "\n";
  // At one tick the offs go first, so a note that ends as the next begins
  // never cuts it.
  std::vector<std::tuple<int, int, std::string>> events;
  for (const Note& n : notes) {
    const std::string channel_key = std::to_string(n.channel) + ", " + std::to_string(n.key) + ", ";
    events.emplace_back(n.tick, 1, "Note_on_c, " + channel_key + std::to_string(n.velocity));
    events.emplace_back(n.tick + n.length, 0, "Note_off_c, " + channel_key + "0");
  }
  // Tuples compare by tick, then by the 0 or 1, then by text, which puts the note-offs first at a
  // shared tick.
  std::sort(events.begin(), events.end());
  int last = end_tick;
  for (const auto& [tick, order, text] : events) {
    csv << "1, " << tick << ", " << text << "\n";
    // A note that rings past `end_tick` moves the end of the track with it, so its note-off still
    // comes before End_track.
    last = std::max(last, tick);
  }
  csv << "1, " << last << ", End_track\n0, 0, End_of_file\n";
  return csv.str();
}

// The notes as fluidsynth plays them (chorus off, its reverb as asked),
// after the first beat's silence, `frames` long.
std::vector<float> render_notes(const stdfs::path& dir, const std::string& name, std::string_view stem,
                                const std::vector<Note>& notes, const SwungSongSpec& spec, int end_tick,
                                std::uint64_t frames) {
  // The files in between are named after `name`, so renders of one stem under different suffixes
  // don't overwrite each other.
  testing::write_text(dir / (name + ".csv"), midi_csv(stem, notes, spec, end_tick));
  const stdfs::path midi = dir / (name + ".mid");
  const stdfs::path played = dir / (name + ".fluid.wav");
  EXPECT_EQ(testing::run_program({"csvmidi", (dir / (name + ".csv")).string(), midi.string()}), 0);
  EXPECT_TRUE(testing::fluidsynth({"-q", "-R", spec.reverb ? "1" : "0", "-C", "0", "-g", "0.5", "-r",
                                   std::to_string(spec.rate), "-O", "float", "-T", "wav", "-F", played.string()},
                                  kSoundFont, midi));
  const std::vector<float> music = read_stereo(played);
  stdfs::remove(played);
  std::vector<float> out(2 * frames, 0.0f);
  const std::size_t at = 2 * spec.first_beat;
  // Copies what fits after the first beat; shorter music leaves zeros behind it. With 1000 frames
  // and a first beat at 100, at most 2000 - 200 = 1800 samples are taken.
  std::copy_n(music.begin(), std::min(music.size(), out.size() - std::min(at, out.size())), out.begin() + at);
  return out;
}

// The stems' release after the last bar: their notes' and the reverb's.
std::uint64_t release_frames(const SwungSongSpec& spec) { return spec.reverb ? 2 * spec.rate : spec.rate / 2; }

// A tone no stem plays: two partials with a slow tremolo.
void append_foreign(std::vector<float>& record, std::uint64_t frames, std::uint32_t rate) {
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The tremolo factor runs from 0.2 to 1.0, so the tone never falls silent for long and stays
    // within 0.13.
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
  // Each bar is rounded from its exact place, so rounding errors don't add up. At 44100 Hz, 128
  // beats a minute and 4 beats, a bar is 82687.5 frames: bar 1 lands on 82688 and bar 2 on 165375,
  // not 165376.
  const double bar = static_cast<double>(spec.rate) * 60.0 * spec.beats / spec.tempo;
  return spec.first_beat + static_cast<std::uint64_t>(std::llround(static_cast<double>(m) * bar));
}

std::uint64_t music_beat_frame(const SwungSongSpec& spec, std::uint64_t b) {
  const auto beats = static_cast<std::uint64_t>(spec.beats);
  // Beats that open a bar go through music_bar_frame, so both functions give the very same frame
  // for them.
  if (b % beats == 0) return music_bar_frame(spec, b / beats);
  const double beat = static_cast<double>(spec.rate) * 60.0 / spec.tempo;
  return spec.first_beat + static_cast<std::uint64_t>(std::llround(static_cast<double>(b) * beat));
}

// Reads a WAV file into interleaved left and right samples. A mono file fills both sides; with
// more than two channels the first and the last are kept. A file that doesn't open fails an
// expectation and gives an empty result.
std::vector<float> read_stereo(const stdfs::path& file) {
  std::vector<float> samples;
  auto reader = audio::open_wav_stream(file.string());
  EXPECT_TRUE(reader.ok()) << file;
  if (!reader) return samples;
  const std::size_t channels = (*reader)->channels();
  // Sized once from the header: a row reads a dozen files of minutes each,
  // and growing the vector sample by sample cost as much as reading them.
  const std::optional<std::uint64_t> total = (*reader)->total_frames();
  samples.resize(2 * total.value_or(0));
  std::vector<std::vector<float>> buffers(channels, std::vector<float>(8192));
  std::vector<float*> out;
  for (auto& b : buffers) out.push_back(b.data());
  std::size_t frames = 0;
  for (;;) {
    Result<std::size_t> got = (*reader)->read(out, 8192);
    // A read error ends the loop just as the end of the file does, and what was read so far is
    // kept.
    if (!got || *got == 0) break;
    // Needed when the header gives no length or one that is too small; the resize after the loop
    // trims one that is too large.
    if (samples.size() < 2 * (frames + *got)) samples.resize(2 * (frames + *got));
    for (std::size_t i = 0; i < *got; ++i, ++frames) {
      samples[2 * frames] = buffers.front()[i];
      samples[2 * frames + 1] = buffers.back()[i];
    }
  }
  samples.resize(2 * frames);
  return samples;
}

// The path is built from `id`, so the caller has to write the stem to `id`.wav in the same folder.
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

// Puts the session together as compact JSON. Without a reference the key is left out altogether
// rather than written as null.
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

namespace {

// The stems the song has, in track order.
std::vector<std::string> stems_of(const SwungSongSpec& spec) {
  std::vector<std::string> stems;
  for (const char* stem : kStems) {
    // An empty `only` means every stem. The result follows the order of kStems, not that of
    // `only`.
    if (spec.only.empty() || std::find(spec.only.begin(), spec.only.end(), stem) != spec.only.end()) {
      stems.emplace_back(stem);
    }
  }
  return stems;
}

// Every stem's notes of the tune, rendered, `frames` long.
std::vector<std::vector<float>> render_tune(const stdfs::path& dir, const SwungSongSpec& spec,
                                            std::uint64_t frames, const std::string& suffix) {
  std::vector<std::vector<float>> stems;
  for (const std::string& stem : stems_of(spec)) {
    stems.push_back(render_notes(dir, stem + suffix, stem, notes_of(stem, spec), spec,
                                 static_cast<int>(spec.bars) * bar_ticks(spec), frames));
  }
  return stems;
}

// Adds the stems at full level without scaling, so the sum may pass 1.0. A stem shorter than
// `samples` counts as silence after its end.
std::vector<float> sum_of(const std::vector<std::vector<float>>& stems, std::size_t samples) {
  std::vector<float> mix(samples, 0.0f);
  for (const std::vector<float>& stem : stems) {
    for (std::size_t i = 0; i < mix.size() && i < stem.size(); ++i) mix[i] += stem[i];
  }
  return mix;
}

// A piece's ends as music beats.
std::uint64_t first_beat_of(const SwungSongSpec& spec, const RecordPiece& piece) {
  // Bar 4 plus 2 beats, at 4 beats a bar, is beat 18.
  return piece.from * static_cast<std::uint64_t>(spec.beats) + static_cast<std::uint64_t>(piece.from_beats);
}
std::uint64_t end_beat_of(const SwungSongSpec& spec, const RecordPiece& piece) {
  // kStemsEnd stands for the end of the last bar here; lay_pieces adds the release after it.
  if (piece.to == kStemsEnd) return spec.bars * static_cast<std::uint64_t>(spec.beats);
  return piece.to * static_cast<std::uint64_t>(spec.beats) + static_cast<std::uint64_t>(piece.to_beats);
}

// The music the record plays, piece by piece, at the record's own beats:
// a piece starts where the beats before it end, snapped to a frame as an
// editor snaps it.
std::vector<SwungSong::Placed> lay_pieces(const SwungSongSpec& spec, const std::vector<RecordPiece>& record,
                                          std::uint64_t stem_frames) {
  std::vector<SwungSong::Placed> placed;
  std::uint64_t beat = 0;
  for (const RecordPiece& piece : record) {
    SwungSong::Placed p;
    // The record's first piece starts with the silence before its beat.
    p.at = placed.empty() ? 0 : music_beat_frame(spec, beat);
    // The first piece is placed at frame 0, so its source also starts `first_beat` frames early. A
    // piece from bar 0 then reads from frame 0, with its first beat still at `first_beat`.
    p.from = music_beat_frame(spec, first_beat_of(spec, piece)) - (placed.empty() ? spec.first_beat : 0);
    // The sum is signed so that a negative nudge works. It shifts the place read in the stems,
    // while `at` stays on the beat.
    p.from = static_cast<std::uint64_t>(static_cast<std::int64_t>(p.from) + piece.nudge);
    p.foreign = piece.foreign;
    // Advanced before `end` is taken, so a piece ends on the very frame where the next begins.
    // Foreign pieces count their beats too.
    beat += end_beat_of(spec, piece) - first_beat_of(spec, piece);
    // A piece that runs to the stems' end takes all their remaining frames, release included.
    p.end = piece.to == kStemsEnd ? p.at + (stem_frames - p.from) : music_beat_frame(spec, beat);
    placed.push_back(p);
  }
  return placed;
}

// The pieces of `mix` laid as placed; foreign pieces hold the tone.
std::vector<float> splice(const std::vector<float>& mix, const std::vector<SwungSong::Placed>& pieces,
                          std::uint32_t rate) {
  const std::uint64_t frames = pieces.empty() ? 0 : pieces.back().end;
  std::vector<float> out(2 * frames, 0.0f);
  for (const SwungSong::Placed& p : pieces) {
    std::vector<float> tone;
    // The tone starts afresh at the beginning of each foreign piece.
    if (p.foreign) append_foreign(tone, p.end - p.at, rate);
    for (std::uint64_t f = p.at; f < p.end; ++f) {
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t from = 2 * (f - p.at) + c;
        const std::size_t source = 2 * (p.from + (f - p.at)) + c;
        // Past the end of the mix, as after a forward nudge, the record is silent.
        out[2 * f + c] = p.foreign ? tone[from] : (source < mix.size() ? mix[source] : 0.0f);
      }
    }
  }
  return out;
}

// The edited MIDI: each piece's notes moved to where the record plays it.
std::vector<Note> edited_notes(std::string_view stem, const SwungSongSpec& spec,
                               const std::vector<RecordPiece>& record) {
  const std::vector<Note> notes = notes_of(stem, spec);
  std::vector<Note> out;
  std::int64_t at = 0;
  for (const RecordPiece& piece : record) {
    const int first = static_cast<int>(first_beat_of(spec, piece)) * kTicks;
    const int end = static_cast<int>(end_beat_of(spec, piece)) * kTicks;
    for (Note n : notes) {
      // A note belongs to the piece in which it starts, and its length isn't cut at the piece's
      // end. A foreign piece adds no notes, but its beats still count below, so it leaves a gap.
      if (piece.foreign || n.tick < first || n.tick >= end) continue;
      // With a piece taken from beat 16 and laid at beat 8, a note at tick 15840 moves to 15840 -
      // 15360 + 7680 = 8160.
      n.tick += static_cast<int>(at) - first;
      out.push_back(n);
    }
    at += end - first;
  }
  std::sort(out.begin(), out.end(), [](const Note& x, const Note& y) { return x.tick < y.tick; });
  return out;
}

void write_wav(const stdfs::path& file, std::uint32_t rate, const std::vector<float>& samples) {
  EXPECT_TRUE(audio::write_wav_file(file.string(), rate, samples).ok()) << file;
}

}  // namespace

// Writes the stems and the record into `dir` and describes them. The `pieces` and `foreign` ranges
// returned are in frames of the finished record, `lead_in` included, while each piece's `from`
// counts in frames of the stems.
SwungSong make_swung_song(const stdfs::path& dir, const SwungSongSpec& spec,
                          const std::vector<RecordPiece>& record, RecordMaking making, std::uint64_t lead_in) {
  SwungSong song;
  song.dir = dir;
  song.stem_frames = music_bar_frame(spec, spec.bars) + release_frames(spec);
  const std::vector<std::vector<float>> stems = render_tune(dir, spec, song.stem_frames, "");
  std::vector<json::Value> tracks;
  for (std::size_t i = 0; i < stems.size(); ++i) {
    // render_tune walks the same stems_of list, so index `i` names the stem that was rendered at
    // `i`.
    const std::string stem = stems_of(spec)[i];
    write_wav(dir / (stem + ".wav"), spec.rate, stems[i]);
    tracks.push_back(song_track(dir, stem, bus_of(stem), song.stem_frames));
    song.stems.push_back(stem);
  }
  song.pieces = lay_pieces(spec, record, song.stem_frames);
  for (const SwungSong::Placed& p : song.pieces) {
    if (p.foreign) song.foreign.emplace_back(p.at, p.end);
  }
  std::vector<float> made;
  // Playing the moved notes lets tails and reverb ring across the joins, where splicing audio
  // would cut them off.
  if (making == RecordMaking::rerendered) {
    std::uint64_t beats = 0;
    for (const RecordPiece& piece : record) beats += end_beat_of(spec, piece) - first_beat_of(spec, piece);
    const std::uint64_t frames = music_beat_frame(spec, beats) + release_frames(spec);
    std::vector<std::vector<float>> edited;
    for (const std::string& stem : stems_of(spec)) {
      edited.push_back(render_notes(dir, stem + ".edited", stem, edited_notes(stem, spec, record), spec,
                                    static_cast<int>(beats) * kTicks, frames));
    }
    made = sum_of(edited, 2 * frames);
  } else if (making == RecordMaking::other_song) {
    // Another song: its own tune, its own feel, its first beat elsewhere.
    SwungSongSpec other = spec;
    other.tune = spec.tune + 1;
    other.swing = !spec.swing;
    // At 44100 Hz this moves the first beat 6300 frames later. The splice still uses this song's
    // pieces, so the other tune's beats don't fall on theirs.
    other.first_beat = spec.first_beat + spec.rate / 7;
    made = splice(sum_of(render_tune(dir, other, song.stem_frames, ".other"), 2 * song.stem_frames), song.pieces,
                  spec.rate);
  } else {
    // The plain splice also serves the mastered record, which is processed further below.
    made = splice(sum_of(stems, 2 * song.stem_frames), song.pieces, spec.rate);
  }
  if (lead_in > 0) {
    // Two samples for each frame of silence. `at` and `end` move with it, but `from` doesn't,
    // since the stems themselves haven't changed.
    made.insert(made.begin(), 2 * lead_in, 0.0f);
    for (SwungSong::Placed& p : song.pieces) {
      p.at += lead_in;
      p.end += lead_in;
    }
    for (auto& [from, to] : song.foreign) {
      from += lead_in;
      to += lead_in;
    }
  }
  const stdfs::path record_file = dir / "record.wav";
  if (making == RecordMaking::mastered) {
    const stdfs::path raw = dir / "record.raw.wav";
    write_wav(raw, spec.rate, made);
    // A broad lift of the low end, a dip in the presence, and a fast
    // limiter over the top 20 dB.
    EXPECT_EQ(testing::run_program({"sox", "-V1", raw.string(), "-e", "floating-point", "-b", "32",
                                    record_file.string(), "equalizer", "90", "1q", "3", "equalizer", "3000",
                                    "1q", "-2", "compand", "0.002,0.08", "6:-20,-20,0,-8", "-1"}),
              0);
    // Read back so that the record's length below is that of the file sox wrote.
    made = read_stereo(record_file);
  } else {
    write_wav(record_file, spec.rate, made);
  }
  song.record_frames = made.size() / 2;
  song.session_text = song_session_text(tracks, song_reference(record_file, song.record_frames, spec.rate),
                                        spec.tempo, spec.rate);
  return song;
}

}  // namespace sorvani::arrange
