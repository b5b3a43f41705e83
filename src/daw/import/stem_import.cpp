/*
 * Probes the WAV files of one folder and builds a session from them, with a report of what was
 * left out and why. The paths are sorted by file name first, and the reference is taken out before
 * anything is counted. The probes then settle the session rate, the rate settles which time
 * references may set the origin, and only then are tracks made. Ids and buses come last, since
 * both depend on the sorted track order. One bad file is reported and passed over; an unlistable
 * folder or no readable file at all fails the import.
 */
#include "daw/import/stem_import.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "daw/import/wav_probe.h"
#include "records/session.h"

namespace sorvani::import {
namespace {

using Path = std::filesystem::path;

// The views point at string literals, so a role or colour handed out stays valid for the whole
// run.
struct RoleRow {
  std::string_view role;
  std::string_view colour;
  std::vector<std::string_view> words;
};

// Tested in this order: a name takes the first row with a matching word, so
// "Bass Kick" is drums and "SEND FX Drum" is a send.
const std::array<RoleRow, 7>& role_table() {
  static const std::array<RoleRow, 7> table{{
      {"send", "#707070", {"SEND FX", "REVerence"}},
      {"drums", "#e05a3c",
       {"DRUM", "Drum", "Kick", "Snare", "Hi Hat", "Ride", "Crash", "Shaker", "Djembe",
        "Perc", "Clap"}},
      {"bass", "#3060d0", {"Bass", "BASS", "HOOK", "Sub"}},
      {"fx", "#d0a030", {"SFX", "Swoo", "Impact", "sweep", "Noise", "Riser"}},
      {"voice", "#c05090",
       {"voice", "Voice", "Vox", "VOX", "ahhh", "Duuh", "breath", "Vocal"}},
      {"pad", "#70b050", {"PAD", "Pad", "Atmo", "Drone"}},
      {"synth", "#40a0c0", {"Synth", "Lead", "Stab", "saw", "Flute", "Keys", "Piano"}},
  }};
  return table;
}

// The file name as UTF-8, or "" when it is not valid text.
std::string name_text(const std::string& raw) {
  // An empty name holds no exclude word, so a file whose name is not UTF-8 cannot be excluded by
  // name.
  return text::is_valid_utf8(raw) ? raw : std::string();
}

// The last dot counts, so "take.1.WAV" passes; a bare ".wav" has no name before its dot and is
// refused.
bool has_wav_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return extension.size() == 3 && text::ascii_lower(extension) == "wav";
}

bool contains_any(std::string_view name, std::span<const std::string> words) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
    // An empty word is found in any name and would exclude the whole folder.
    return !word.empty() && name.find(word) != std::string_view::npos;
  });
}

// A file whose probe succeeded; its rate and channel count may still keep it out of the session.
struct Candidate {
  Path path;
  WavProbe probe;
};

// The most common rate wins: three files at 44100 and one at 48000 give 44100, two of each give
// 48000. No candidates would give 0, which import_stems rules out beforehand.
std::uint32_t pick_session_rate(const std::vector<Candidate>& candidates) {
  std::map<std::uint32_t, std::size_t> counts;
  for (const auto& c : candidates) ++counts[c.probe.sample_rate];
  std::uint32_t best = 0;
  std::size_t best_count = 0;
  // Ascending rates with >=: on a tie the higher rate wins.
  for (const auto& [rate, count] : counts) {
    if (count >= best_count) {
      best = rate;
      best_count = count;
    }
  }
  return best;
}

// The earliest time reference at the session rate, channel count aside: a
// skipped surround stem still sets where the song starts.
std::optional<std::uint64_t> time_origin(const std::vector<Candidate>& candidates,
                                         std::uint32_t rate) {
  std::optional<std::uint64_t> origin;
  for (const auto& c : candidates) {
    // Time references count samples, so one taken at another rate cannot be compared with these.
    if (c.probe.sample_rate != rate || !c.probe.time_reference) continue;
    if (!origin || *c.probe.time_reference < *origin) origin = c.probe.time_reference;
  }
  return origin;
}

std::string stem_text(const Path& path) { return name_text(path.stem().string()); }

std::string reference_name(const Path& path) {
  const std::string stem = path.stem().string();
  return text::is_valid_utf8(stem) ? stem : std::string("reference");
}

// The longest common prefix of the stems, cut back to its last separator
// (kept); empty for fewer than two stems.
std::string common_prefix(const std::vector<std::string>& stems) {
  // A lone stem would be its own prefix, and "Song Kick" would lose "Song " though no other file
  // shares it.
  if (stems.size() < 2) return {};
  std::string_view prefix = stems.front();
  for (const auto& stem : stems) {
    std::size_t n = 0;
    while (n < prefix.size() && n < stem.size() && prefix[n] == stem[n]) ++n;
    prefix = prefix.substr(0, n);
  }
  // Without the cut, "Song_Bass" and "Song_Bells" would share "Song_B" and become "ass" and
  // "ells"; cut back to "Song_", they keep whole words.
  const auto cut = prefix.find_last_of(" -_");
  if (cut == std::string_view::npos) return {};
  return std::string(prefix.substr(0, cut + 1));
}

// The shared prefix goes first, which can bring "Stems_" to the front: with the prefix "Song_",
// "Song_Stems_Kick" ends as "Kick".
std::string clean_name(std::string_view stem, std::string_view prefix) {
  if (!prefix.empty() && stem.starts_with(prefix)) stem.remove_prefix(prefix.size());
  if (stem.starts_with("Stems_")) stem.remove_prefix(6);
  return std::string(text::trim(stem));
}

std::string rate_reason(std::uint32_t rate, std::uint32_t session_rate) {
  return std::to_string(rate) + " Hz; the session runs at " + std::to_string(session_rate) +
         " Hz and nothing here resamples";
}

std::string channels_reason(std::uint16_t channels) {
  return std::to_string(channels) + " channels; only mono and stereo mix";
}

void sort_tracks(std::vector<Track>& tracks) {
  struct Keyed {
    int rank;
    std::uint64_t offset;
    std::string lower;
    Track track;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(tracks.size());
  for (auto& t : tracks) {
    // Braced initialisers run left to right, so the keys are read from the track before it is
    // moved away.
    keyed.push_back({stem_role_rank(t.role), t.offset, text::to_lower(t.name), std::move(t)});
  }
  // Tracks equal in role, offset and lower-cased name keep the file name order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.rank, a.offset, a.lower) < std::tie(b.rank, b.offset, b.lower);
  });
  tracks.clear();
  for (auto& k : keyed) tracks.push_back(std::move(k.track));
}

void assign_ids(std::vector<Track>& tracks) {
  std::set<std::string> taken;
  for (auto& track : tracks) {
    const std::string slug = text::slugify(track.name);
    std::string id = slug;
    // Three tracks named "Kick" become "kick", "kick-2" and "kick-3"; a suffix already taken by
    // another track's own name is stepped over.
    for (int n = 2; taken.contains(id); ++n) id = slug + "-" + std::to_string(n);
    taken.insert(id);
    track.id = std::move(id);
  }
}

// One bus for each role in use, in the order the tracks first need it, coloured like that first
// track.
std::vector<Bus> buses_for(const std::vector<Track>& tracks) {
  std::vector<Bus> buses;
  for (const auto& track : tracks) {
    const bool present = std::any_of(buses.begin(), buses.end(),
                                     [&](const Bus& b) { return b.id == track.bus; });
    if (!present) buses.push_back(Bus{track.bus, track.bus, track.colour, Strip{}});
  }
  return buses;
}

Track track_for(const Candidate& c, std::string name, std::optional<std::uint64_t> origin) {
  // The role is judged on the cleaned name, so a word in the shared prefix cannot give every track
  // the same role. It must be read before the name is moved.
  const StemRole role = stem_role(name);
  Track track;
  track.name = std::move(name);
  track.file = fs::display(c.path);
  track.role = std::string(role.role);
  track.colour = std::string(role.colour);
  // The track is at the session rate and the origin is the smallest reference at that rate, so
  // this never goes below zero: 144000 against an origin of 48000 gives 96000.
  if (origin && c.probe.time_reference) track.offset = *c.probe.time_reference - *origin;
  track.frames = c.probe.frames;
  track.channels = c.probe.channels;
  track.bus = track.role;
  return track;
}

// Removes and returns the first path whose name holds the reference word.
std::optional<Path> pick_reference(std::vector<Path>& paths,
                                   const std::optional<std::string>& word) {
  // A blank word would match almost any file, so it means no reference.
  if (!word || text::trim(*word).empty()) return std::nullopt;
  const auto found = std::find_if(paths.begin(), paths.end(), [&](const Path& p) {
    return text::lossy_utf8(p.filename().string()).find(*word) != std::string::npos;
  });
  if (found == paths.end()) return std::nullopt;
  Path picked = *found;
  paths.erase(found);
  return picked;
}

}  // namespace

// Matching is by case: "Lead" makes a synth, while "lead" alone falls through to "other".
StemRole stem_role(std::string_view name) {
  for (const auto& row : role_table()) {
    for (const auto word : row.words) {
      if (name.find(word) != std::string_view::npos) return {row.role, row.colour};
    }
  }
  return {"other", "#909090"};
}

// The order tracks are listed in, which is not the order roles are matched in: sends are tested
// first but listed near the end. An unknown role sorts after them all.
int stem_role_rank(std::string_view role) {
  static constexpr std::array<std::string_view, 8> order{"drums", "bass", "synth", "pad",
                                                         "voice", "fx",   "send",  "other"};
  const auto found = std::find(order.begin(), order.end(), role);
  return found == order.end() ? 99 : static_cast<int>(found - order.begin());
}

Result<std::vector<Path>> list_wav_files(const Path& folder,
                                         std::span<const std::string> exclude) {
  auto entries = fs::list_folder(folder);
  if (!entries) {
    return fail(fs::save_failure_text(fs::display(folder), entries.error().message, fs::FileUse::read));
  }
  std::vector<Path> paths;
  for (const auto& entry : entries.value()) {
    if (!has_wav_extension(entry.name)) continue;
    if (contains_any(name_text(entry.name), exclude)) continue;
    paths.push_back(entry.path);
  }
  return paths;
}

Result<StemImport> import_stems(const Path& folder, std::string_view name, double tempo,
                                std::span<const std::string> exclude,
                                const std::optional<std::string>& reference) {
  auto listed = list_wav_files(folder, exclude);
  if (!listed) return std::move(listed).error();
  std::vector<Path> paths = std::move(listed).value();
  // std::string compares bytes as unsigned: "Z" before "a".
  std::stable_sort(paths.begin(), paths.end(), [](const Path& a, const Path& b) {
    return a.filename().string() < b.filename().string();
  });
  // Taken out before probing, so the reference neither becomes a track nor counts towards the
  // rate, the origin or the common prefix. An excluded file is already gone and cannot be picked.
  const std::optional<Path> reference_path = pick_reference(paths, reference);

  ImportReport report;
  std::vector<Candidate> candidates;
  for (const auto& path : paths) {
    auto probe = probe_wav_file(path);
    if (!probe) {
      report.skipped.push_back({fs::display(path), probe.error().message});
      continue;
    }
    candidates.push_back({path, probe.value()});
  }
  if (candidates.empty()) return fail("no readable WAV files in " + fs::display(folder));

  const std::uint32_t rate = pick_session_rate(candidates);
  const std::optional<std::uint64_t> origin = time_origin(candidates, rate);
  // Runs parallel to the candidates, so the index below fits both. Files skipped later for rate or
  // channels still help shape the prefix.
  std::vector<std::string> stems;
  for (const auto& c : candidates) stems.push_back(stem_text(c.path));
  const std::string prefix = common_prefix(stems);

  std::vector<Track> tracks;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // Rate is tested before channels, so a file that fails both is reported once, for its rate.
    if (c.probe.sample_rate != rate) {
      report.skipped.push_back({fs::display(c.path), rate_reason(c.probe.sample_rate, rate)});
    } else if (c.probe.channels >= 3) {
      report.skipped.push_back({fs::display(c.path), channels_reason(c.probe.channels)});
    } else {
      tracks.push_back(track_for(c, clean_name(stems[i], prefix), origin));
      if (origin && c.probe.time_reference) ++report.positioned_by_bext;
    }
  }
  // Sorting comes before the ids, because the order decides which of two equal names goes without
  // a suffix.
  sort_tracks(tracks);
  assign_ids(tracks);

  Session session;
  session.name = std::string(name);
  session.sample_rate = rate;
  session.tempo = tempo;
  // Read from the tracks before the next line moves them away.
  session.buses = buses_for(tracks);
  session.tracks = std::move(tracks);
  session.tail_seconds = 4.0;
  if (reference_path) {
    // A reference that cannot be probed costs only itself. Its own rate is recorded and not held
    // to the session's.
    auto probe = probe_wav_file(*reference_path);
    if (probe) {
      session.reference = Reference{reference_name(*reference_path), fs::display(*reference_path),
                                    0, probe->frames, probe->channels, probe->sample_rate};
    } else {
      report.skipped.push_back(
          {fs::display(*reference_path), "reference: " + probe.error().message});
    }
  }

  // Counted from the session, as the local list has been moved from. It can be 0 when every file
  // at the session rate has three or more channels.
  report.imported = session.tracks.size();
  report.sample_rate = rate;
  return StemImport{std::move(session), std::move(report)};
}

}  // namespace sorvani::import
