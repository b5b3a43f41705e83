/*
 * Builds the JSON that describes a live session to the browser. Tempo and clock are derived from
 * the record's entries on each call, then combined with the local clock reading and the session's
 * offset to give the present bar. Small helpers each turn one part into a JSON value, using null
 * for a missing text or a number that is not finite. No lock is taken here, so the caller must
 * keep the session unchanged while the view is built.
 */
#include "lunvik/live_session/status_view.h"

#include <cmath>
#include <string>
#include <variant>

#include "base/json/number_text.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/record.h"

namespace sorvani::live_session {
namespace {

using json::Value;

Value number_or_null(double value) {
  if (!std::isfinite(value)) return Value(nullptr);
  return Value(value);
}

Value optional_text(const std::optional<std::string>& text) {
  if (!text) return Value(nullptr);
  return Value(*text);
}

std::string_view act_kind(const Act& act) {
  // Indexed by the variant's alternative, so this order must match that of Act's alternatives; a
  // new alternative without a name here would index past the end.
  static constexpr std::string_view kinds[] = {"tracks", "mix", "file", "play", "stop"};
  return kinds[act.index()];
}

std::string act_text(const Act& act) {
  if (const auto* tracks = std::get_if<ActTracks>(&act)) {
    std::string text;
    for (const SharedTrack& track : tracks->tracks) {
      // The separator goes in front of each name but the first: "a.wav" and "b.wav" give "a.wav,
      // b.wav".
      if (!text.empty()) text += ", ";
      text += track.file_name;
    }
    return text;
  }
  if (const auto* mix = std::get_if<ActMix>(&act)) return mix->text;
  if (const auto* file = std::get_if<ActFile>(&act)) return file->name;
  if (const auto* play = std::get_if<ActPlay>(&act)) {
    return "from bar " + json::plain_number_text(play->bar);
  }
  return "";
}

Value at_bar_of(const Act& act) {
  const auto* mix = std::get_if<ActMix>(&act);
  // Null stands both for an act that is not a mix and for a mix that states no bar.
  if (!mix || !mix->at) return Value(nullptr);
  return number_or_null(*mix->at);
}

Value entry_view(const Entry& entry) {
  Value::Object view;
  view["at_bar"] = at_bar_of(entry.act);
  view["at_ms"] = Value(entry.at_ms);
  view["by"] = Value(entry.by);
  view["kind"] = Value(act_kind(entry.act));
  view["seq"] = Value(entry.seq);
  view["text"] = Value(act_text(entry.act));
  return Value(std::move(view));
}

Value entry_views(const std::vector<Entry>& entries) {
  Value::Array views;
  // With 75 entries first is 15, so entries 15 to 74 are sent, oldest first. Comparing before
  // subtracting keeps the unsigned difference from wrapping on a short record.
  const std::size_t first = entries.size() > kStatusEntries ? entries.size() - kStatusEntries : 0;
  for (std::size_t i = first; i < entries.size(); ++i) views.push_back(entry_view(entries[i]));
  return Value(std::move(views));
}

Value peer_views(const std::vector<Peer>& peers) {
  Value::Array views;
  for (const Peer& peer : peers) {
    Value::Object view;
    view["joined"] = Value(peer.joined);
    view["name"] = Value(peer.name);
    view["revoked"] = Value(peer.revoked);
    views.push_back(Value(std::move(view)));
  }
  return Value(std::move(views));
}

Value clock_view(const live::PlayState& clock) {
  Value::Object view;
  // While the clock is stopped the key is left out, not set to null.
  if (clock.playing) view["at_ms"] = Value(clock.since_ms);
  view["bar"] = number_or_null(clock.bar);
  view["state"] = Value(clock.playing ? "playing" : "stopped");
  return Value(std::move(view));
}

}  // namespace

json::Value live_status_view_at(const LiveSession& session, std::int64_t first_reading_ms,
                                std::int64_t second_reading_ms) {
  const std::vector<Entry>& entries = session.record.entries;
  const double tempo = live::record_tempo(entries);
  const live::PlayState clock = live::record_clock(entries);
  // Moves the local reading onto the master's clock, the one since_ms is compared with below.
  const std::int64_t master_now = first_reading_ms + session.offset_ms;
  // At tempo 120 a bar lasts 2000 ms. A tempo of 0 divides to infinity, which number_or_null sends
  // as null.
  const double bar_ms = 240000.0 / tempo;
  // A clock playing from bar 8 since 10000 ms, with 2000 ms bars and master_now at 15000, gives 8
  // + 2.5 = 10.5. A stopped clock stays at its own bar.
  const double bar_now = clock.playing
                             ? clock.bar + static_cast<double>(master_now - clock.since_ms) / bar_ms
                             : clock.bar;

  Value::Object view;
  view["addr"] = optional_text(session.addr);
  view["bar_ms"] = number_or_null(bar_ms);
  view["bar_now"] = number_or_null(bar_now);
  view["clock"] = clock_view(clock);
  view["entries"] = entry_views(entries);
  view["length"] = Value(static_cast<std::uint64_t>(entries.size()));
  // Clamped before the cast, since a negative reading would become a huge unsigned number.
  view["local_now"] = Value(static_cast<std::uint64_t>(std::max<std::int64_t>(second_reading_ms, 0)));
  view["lookahead_bars"] = Value(kLookaheadBars);
  view["master"] = optional_text(session.master);
  view["master_now"] = Value(master_now);
  view["master_set"] = Value(session.master_set);
  view["me"] = Value(session.me);
  view["offset_ms"] = Value(session.offset_ms);
  view["peers"] = peer_views(session.peers);
  view["role"] = Value(session.is_guest ? "guest" : "host");
  view["rtt_ms"] = Value(session.rtt_ms);
  view["set"] = Value(session.set);
  view["status"] = Value(session.status);
  view["tempo"] = number_or_null(tempo);
  return Value(std::move(view));
}

json::Value live_status_view(const LiveSession& session) {
  const std::int64_t first = live::unix_millis_now();
  const std::int64_t second = live::unix_millis_now();
  return live_status_view_at(session, first, second);
}

json::Value no_live_session_view() {
  Value::Object view;
  view["role"] = Value(nullptr);
  return Value(std::move(view));
}

}  // namespace sorvani::live_session
