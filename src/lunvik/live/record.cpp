#include "lunvik/live/record.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "lang/mix/program.h"

namespace sorvani::json {
template <>
struct Record<live::EntryMark> {
  static constexpr std::string_view name = "EntryMark";
  static constexpr auto fields = Fields{
      field("seq", &live::EntryMark::seq),
      field("by", &live::EntryMark::by),
      field("at_ms", &live::EntryMark::at_ms),
  };
};
}  // namespace sorvani::json

namespace sorvani::live {
namespace {

bool analyses_equal(const Analysis& a, const Analysis& b) {
  if (a.bars.size() != b.bars.size() || a.markers.size() != b.markers.size()) return false;
  for (std::size_t i = 0; i < a.bars.size(); ++i) {
    if (!(a.bars[i].rms_db == b.bars[i].rms_db && a.bars[i].low == b.bars[i].low)) return false;
  }
  return a.version == b.version && a.seconds == b.seconds && a.tempo == b.tempo &&
         a.first_beat == b.first_beat && a.grid_strength == b.grid_strength && a.edited == b.edited &&
         a.key.name == b.key.name && a.key.camelot == b.key.camelot &&
         a.key.confidence == b.key.confidence && markers_equal(a.markers, b.markers);
}

bool shared_tracks_equal(const SharedTrack& a, const SharedTrack& b) {
  if (a.analysis.has_value() != b.analysis.has_value()) return false;
  if (a.analysis && !analyses_equal(*a.analysis, *b.analysis)) return false;
  return a.bytes == b.bytes && a.frames == b.frames && a.sample_rate == b.sample_rate &&
         a.channels == b.channels && a.id == b.id && a.name == b.name && a.file_name == b.file_name &&
         a.hash == b.hash;
}

bool acts_equal(const Act& a, const Act& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<ActTracks>(&a)) {
    const auto& y = std::get<ActTracks>(b);
    return x->tracks.size() == y.tracks.size() && set_tracks_equal(x->tracks, y.tracks);
  }
  if (const auto* x = std::get_if<ActMix>(&a)) {
    const auto& y = std::get<ActMix>(b);
    if (x->at.has_value() != y.at.has_value()) return false;
    return x->text == y.text && (!x->at || *x->at == *y.at);
  }
  if (const auto* x = std::get_if<ActFile>(&a)) {
    const auto& y = std::get<ActFile>(b);
    return x->name == y.name && x->text == y.text;
  }
  if (const auto* x = std::get_if<ActPlay>(&a)) {
    const auto& y = std::get<ActPlay>(b);
    return x->bar == y.bar && x->at_ms == y.at_ms;
  }
  return std::get<ActStop>(a).at_ms == std::get<ActStop>(b).at_ms;
}

}  // namespace

double record_tempo(const std::vector<Entry>& entries) {
  const mix::SetParse parsed = mix::parse_set(record_mix_text(entries));
  const auto* program = std::get_if<mix::SetProgram>(&parsed);
  if (!program || !program->tempo) return kRecordDefaultTempo;
  const double tempo = program->tempo->bpm;
  // The checker refuses such a tempo; the clock must still give a bar.
  if (!(tempo > 0) || !std::isfinite(tempo)) return kRecordDefaultTempo;
  return tempo;
}

namespace {

double bars_in(std::int64_t from_ms, std::int64_t to_ms, double tempo) {
  // Wrapping arithmetic, as the difference of two clocks may be anything.
  const auto elapsed = static_cast<std::int64_t>(static_cast<std::uint64_t>(to_ms) -
                                                 static_cast<std::uint64_t>(from_ms));
  return static_cast<double>(elapsed) / (240000.0 / tempo);
}

}  // namespace

Record new_live_record(std::string_view set) { return Record{std::string(set), {}}; }

void append_record_entry(Record& record, std::string_view by, std::int64_t at_ms, Act act) {
  record.entries.push_back(Entry{record.entries.size() + 1, std::string(by), at_ms, std::move(act)});
}

Result<std::size_t> merge_record_entries(Record& record, const std::vector<Entry>& incoming) {
  std::size_t appended = 0;
  for (const Entry& entry : incoming) {
    const std::uint64_t held = record.entries.size();
    const std::string seq = std::to_string(entry.seq);
    if (entry.seq == 0) {
      return fail(ErrorKind::refused, "entry 0 is not an entry of a record: entries count from 1");
    }
    if (entry.seq <= held) {
      if (entries_equal(entry, record.entries[entry.seq - 1])) continue;
      return fail(ErrorKind::conflict, "entry " + seq + " differs from the one already held");
    }
    if (entry.seq != held + 1) {
      return fail(ErrorKind::conflict,
                  "entry " + seq + " arrived before entry " + std::to_string(held + 1));
    }
    record.entries.push_back(entry);
    ++appended;
  }
  return appended;
}

std::string record_mix_text(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& entry : entries) {
    const auto* mix = std::get_if<ActMix>(&entry.act);
    if (!mix) continue;
    std::string_view lines = mix->text;
    while (lines.ends_with('\n')) lines.remove_suffix(1);
    text += lines;
    text += '\n';
  }
  return text;
}

std::optional<std::string> mix_left_behind(const std::vector<Entry>& entries, std::string_view mix) {
  std::vector<const ActMix*> acts;
  for (const Entry& entry : entries) {
    if (const auto* act = std::get_if<ActMix>(&entry.act)) acts.push_back(act);
  }
  std::string text;
  bool behind = false;
  for (std::size_t i = 0; i + 1 < acts.size() && !behind; ++i) {
    std::string_view lines = acts[i]->text;
    // Before the first proposal set.mix is the hosted text as it was.
    if (i == 0 && lines == mix) behind = true;
    while (lines.ends_with('\n')) lines.remove_suffix(1);
    text += lines;
    text += '\n';
    if (text == mix) behind = true;
  }
  if (!behind) return std::nullopt;
  return record_mix_text(entries);
}

std::vector<std::pair<std::string, std::string>> shared_files_of_record(const std::vector<Entry>& entries) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const Entry& entry : entries) {
    const auto* file = std::get_if<ActFile>(&entry.act);
    if (!file) continue;
    auto held = std::find_if(files.begin(), files.end(),
                             [&](const auto& pair) { return pair.first == file->name; });
    if (held != files.end()) {
      held->second = file->text;
    } else {
      files.emplace_back(file->name, file->text);
    }
  }
  return files;
}

PlayState record_clock(const std::vector<Entry>& entries) {
  PlayState state;
  // The whole record's tempo, read once: every stop plays at it.
  std::optional<double> tempo;
  for (const Entry& entry : entries) {
    if (const auto* play = std::get_if<ActPlay>(&entry.act)) {
      state.playing = true;
      state.bar = play->bar;
      state.since_ms = play->at_ms;
    } else if (const auto* stop = std::get_if<ActStop>(&entry.act); stop && state.playing) {
      if (!tempo) tempo = record_tempo(entries);
      state.bar += bars_in(state.since_ms, stop->at_ms, *tempo);
      state.playing = false;
    }
  }
  return state;
}

double bar_at(const PlayState& state, std::int64_t now_ms, double tempo) {
  return state.bar + bars_in(state.since_ms, now_ms, tempo);
}

bool markers_equal(const std::vector<Marker>& a, const std::vector<Marker>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].start_bar == b[i].start_bar && a[i].end_bar == b[i].end_bar && a[i].id == b[i].id &&
          a[i].kind == b[i].kind && a[i].group == b[i].group))
      return false;
  }
  return true;
}

bool set_tracks_equal(const std::vector<SharedTrack>& a, const std::vector<SharedTrack>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!shared_tracks_equal(a[i], b[i])) return false;
  }
  return true;
}

bool entries_equal(const Entry& a, const Entry& b) {
  return a.seq == b.seq && a.at_ms == b.at_ms && a.by == b.by && acts_equal(a.act, b.act);
}

Result<Act> act_from_value(const json::Value& value) {
  json::ReadResult<Act> act = read_json_value<Act>(value);
  if (!act) return fail(ErrorKind::bad_request, act.error().text());
  return std::move(act).value();
}

EntryMark mark_of(const Entry& entry) { return EntryMark{entry.seq, entry.by, entry.at_ms}; }

json::Value entry_mark_value(const EntryMark& mark) { return json::to_json_value(mark); }

std::optional<EntryMark> entry_mark_from_value(const json::Value& value) {
  json::ReadResult<EntryMark> mark = json::read_json_value<EntryMark>(value);
  if (!mark.ok()) return std::nullopt;
  return std::move(mark).value();
}

}  // namespace sorvani::live
