/*
 * Turns an open set into the one JSON value the browser shows. set_snapshot reads set.mix once,
 * has the checker judge that text, and lets check_reply_value start the reply object with the
 * report and the timeline; the set's own fields, its bounces and its tracks are then added to the
 * same object. The timeline runs from the checker's plan through set_timeline, which copies deck
 * by deck into the reply's records. No state is kept between calls.
 */
#include "lunvik/live/set_snapshot.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/fs/fs.h"
#include "lang/mix/deck_tracks.h"
#include "lang/mix/reference.h"
#include "records/check_report.h"

namespace sorvani::live {
namespace {

// A bounce document is a small summary; anything larger is no bounce's.
constexpr std::uint64_t kBounceDocumentLimit = 1u << 20;

// The loop's place is filled with nullopt first and gets its (start, length) pair just for a
// looped segment, so a plain one stays without.
TimelineSegment timeline_segment(const mix::Segment& s) {
  TimelineSegment out{s.from, s.to, s.pos, s.rate, std::nullopt, s.seamless};
  if (s.looped) out.looped = std::pair{s.looped->start, s.looped->length};
  return out;
}

TimelineDeck timeline_deck(const mix::PlanDeck& deck) {
  TimelineDeck out;
  out.id = deck.id;
  out.track = deck.track;
  out.track_id = deck.track_id;
  for (const mix::Segment& s : deck.segments) out.segments.push_back(timeline_segment(s));
  for (const mix::ControlEvent& c : deck.controls) {
    // The braces fill the record by position, so these values must stay in the order its fields
    // are declared.
    out.controls.push_back({c.control, c.from, c.to, c.start, c.end, c.order, c.line});
  }
  for (const mix::DeckEffect& e : deck.effects) out.effects.push_back({e.from, e.to, e.label, e.line});
  return out;
}

bool is_json_file_name(std::string_view name) {
  // ".json" is five characters, so the size test asks for at least one before it: "a.json" (6)
  // passes, ".json" alone (5) does not.
  return name.size() > 5 && name.ends_with(".json");
}

// The bounce's "file" member when it is text.
const std::string* bounce_file(const json::Value& document) {
  // The pointer given back points into `document`, so it holds only while that value is neither
  // moved nor changed.
  const json::Value* file = document.find("file");
  return file && file->kind() == json::Value::Kind::String ? &file->as_string() : nullptr;
}

// Each track with the name a deck line reaches it by, which the browser
// lists it under and puts in its hint.
json::Value tracks_value(const SetFile& set) {
  const mix::DeckTracks names(mix::mix_tracks(set));
  json::Value::Array tracks;
  tracks.reserve(set.tracks.size());
  // The index serves both lists: `names` is asked by a track's position in set.tracks.
  for (std::size_t i = 0; i < set.tracks.size(); ++i) {
    json::Value track = json::to_json_value(set.tracks[i]);
    track.as_object().emplace("deck_name", json::Value(names.shown(i)));
    tracks.push_back(std::move(track));
  }
  return json::Value(std::move(tracks));
}

}  // namespace

SetTimeline set_timeline(const mix::MixPlan& plan) {
  SetTimeline out;
  out.tempo = plan.tempo;
  out.sample_rate = plan.sample_rate;
  out.bar_frames = plan.bar_frames;
  out.length = plan.length;
  for (const mix::PlanDeck& deck : plan.decks) out.decks.push_back(timeline_deck(deck));
  for (const mix::PlanBlock& block : plan.blocks) out.blocks.emplace_back(block.line, block.frame);
  return out;
}

json::Value check_reply_value(const mix::SetCheck& check) {
  // Stays empty when the text did not check; the member is still written then, as null.
  std::optional<SetTimeline> timeline;
  if (check.plan) timeline = set_timeline(*check.plan);
  json::Value::Object reply;
  reply.emplace("check", to_json_value(check.report));
  reply.emplace("timeline", to_json_value(timeline));
  return json::Value(std::move(reply));
}

json::Value::Array bounce_documents(const Path& set_folder) {
  json::Value::Array documents;
  Result<std::vector<fs::FolderEntry>> entries = fs::list_folder(set_folder / "bounces");
  if (!entries) return documents;
  for (const fs::FolderEntry& entry : *entries) {
    if (!is_json_file_name(entry.name)) continue;
    Result<std::string> text = fs::read_own_file(entry.path, kBounceDocumentLimit);
    // A failed read or parse skips this file alone, so one broken document does not hide the rest.
    if (!text) continue;
    auto value = json::parse_value(*text);
    if (value.ok()) documents.push_back(std::move(value).value());
  }
  std::stable_sort(documents.begin(), documents.end(),
                   [](const json::Value& a, const json::Value& b) {
                     const std::string* fa = bounce_file(a);
                     const std::string* fb = bounce_file(b);
                     // With one "file" missing, the document that has it goes first; with both
                     // missing neither does, and the stable sort keeps their listing order. Names
                     // compare as bytes, not numbers: "b2" comes before "b10", as '2' is above
                     // '1'.
                     if (!fa || !fb) return fa && !fb;
                     return *fa > *fb;
                   });
  return documents;
}

json::Value set_snapshot(const OpenSet& open) {
  std::string source = read_set_mix(open.folder);
  mix::SetCheck check = check_set_folder(open, source);
  json::Value reply = check_reply_value(check);
  json::Value::Object& members = reply.as_object();
  members.emplace("bounces", json::Value(bounce_documents(open.folder)));
  members.emplace("name", json::Value(open.name));
  members.emplace("reference", json::Value(mix::mix_language_reference()));
  members.emplace("sample_rate", json::Value(open.set.sample_rate));
  // Moved only here, after the check has read it, so the "source" sent is the very text the
  // verdict is about.
  members.emplace("source", json::Value(std::move(source)));
  members.emplace("tracks", tracks_value(open.set));
  return reply;
}

}  // namespace sorvani::live
