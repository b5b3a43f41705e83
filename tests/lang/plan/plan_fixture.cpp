/*
 * Turns a small line-based text into a session, with a graph when entities are given, and writes
 * compiled plans and changed strips back as text that tests can compare. Reading goes from lines
 * to fields to read_plan_fixture_line, which adds to one shared PlanFixture, so a line that refers
 * to a track or bus must come after the line that adds it. On the way out, strip_text serves both
 * as the printed form and as the measure of whether two strips differ.
 */
#include "plan_fixture.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "base/json/value.h"
#include "lang/lexer/forms.h"

namespace sorvani::plan::cases {
namespace {

// The result has at least one field, even for an empty line, which is why the line reader can take
// f[0] unchecked. The separator is all three characters, so an empty middle field needs two
// blanks: "a |  | b" gives "a", "" and "b".
std::vector<std::string> plan_fixture_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = line.find(" | ", start);
    fields.emplace_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return fields;
    start = bar + 3;
  }
}

// Runs of blanks make no empty words: in "a  b" the second blank is found right at start, so
// nothing is pushed for it.
std::vector<std::string> plan_fixture_spaces(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t space = std::min(text.find(' ', start), text.size());
    if (space > start) words.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

// Takes "master", "bus ID" or "track ID"; the first match wins. The pointer reaches into the
// session's own vectors, so use it before another bus or track is pushed. An unknown name fails
// the test without stopping it and gives null, which callers must check.
Strip* plan_fixture_strip(Session& session, const std::string& name) {
  if (name == "master") return &session.master;
  for (Bus& bus : session.buses)
    if ("bus " + bus.id == name) return &bus.strip;
  for (Track& track : session.tracks)
    if ("track " + track.id == name) return &track.strip;
  ADD_FAILURE() << "no strip " << name << " in the fixture";
  return nullptr;
}

// Only the type goes into the object, so a fixture can't set the effect's other values. A type the
// reader refuses fails the test, and a default Effect lets the reading go on.
Effect plan_fixture_effect(const std::string& type) {
  json::Value object = json::Value::object();
  object["type"] = json::Value(type);
  auto effect = read_json_value<Effect>(object);
  EXPECT_TRUE(effect.ok()) << type;
  return effect ? effect.value() : Effect{};
}

void read_plan_fixture_line(const std::vector<std::string>& f, PlanFixture& out) {
  Session& s = out.session;
  // A missing field reads as empty text; where a number is wanted, std::stod and its kin then
  // throw std::invalid_argument.
  const auto at = [&f](std::size_t i) -> std::string { return i < f.size() ? f[i] : std::string(); };
  const std::string& what = f[0];
  if (what == "tempo") {
    s.tempo = std::stod(at(1));
  } else if (what == "rate") {
    s.sample_rate = static_cast<std::uint32_t>(std::stoul(at(1)));
  } else if (what == "bus") {
    s.buses.push_back(Bus{at(1), at(2), "#000000", {}});
  } else if (what == "track") {
    Track track;
    track.id = at(1);
    track.name = at(2);
    track.bus = at(3);
    track.offset = f.size() > 4 ? std::stoull(at(4)) : 0;
    track.frames = f.size() > 5 ? std::stoull(at(5)) : 0;
    track.channels = 2;
    s.tracks.push_back(track);
  } else if (what == "clip") {
    for (Track& track : s.tracks)
      if (track.id == at(1)) track.clips.push_back(Clip{std::stoull(at(2)), 0, std::stoull(at(3))});
  } else if (what == "reference") {
    s.reference = Reference{"reference", "reference.wav", std::stoull(at(1)), std::stoull(at(2)), 2,
                            static_cast<std::uint32_t>(std::stoul(at(3)))};
  } else if (what == "gain") {
    if (Strip* strip = plan_fixture_strip(s, at(1))) strip->gain_db = std::stod(at(2));
  } else if (what == "insert") {
    if (Strip* strip = plan_fixture_strip(s, at(1))) strip->inserts.push_back(Insert{plan_fixture_effect(at(2)), false});
  } else if (what == "entity") {
    // Made by the first entity line, so a fixture without entities has no graph at all rather than
    // an empty one.
    if (!out.graph) out.graph = Graph{};
    Entity e;
    e.id = at(1);
    e.kind = at(2);
    e.label = at(3);
    if (at(4) != "-") e.track = at(4);
    if (at(5) != "-") e.bus = at(5);
    const std::string bars = at(6);
    // "5-8" gives bars 5 and 8. A lone "5" gives 5 for both: dash is npos, and npos + 1 wraps to
    // 0, so the second substr takes the whole text again.
    const auto dash = bars.find('-');
    e.start_bar = static_cast<std::uint32_t>(std::stoul(bars.substr(0, dash)));
    e.end_bar = static_cast<std::uint32_t>(std::stoul(bars.substr(dash + 1)));
    e.words = plan_fixture_spaces(at(7));
    out.graph->entities.push_back(e);
  } else {
    ADD_FAILURE() << "unknown fixture line: " << what;
  }
}

std::string target_text(const PlanTarget& target) {
  switch (target.kind) {
    case PlanTarget::Kind::master:
      return "master";
    case PlanTarget::Kind::bus:
      return "bus:" + target.id;
    case PlanTarget::Kind::track:
      return "track:" + target.id;
  }
  return "?";
}

// The last branch takes whatever alternative is left and writes it as JSON, so a new kind of
// action needs its own branch or a to_json_value.
std::string action_text(const PlanAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, MuteAction>) return "mute";
        else if constexpr (std::is_same_v<A, SoloAction>) return "solo";
        else if constexpr (std::is_same_v<A, GainAction>) return "gain " + lexer::number_text(a.db);
        else if constexpr (std::is_same_v<A, PanAction>) return "pan " + lexer::number_text(a.value);
        else return "insert " + json::write_value_compact(to_json_value(a));
      },
      action);
}

std::string strip_text(const std::string& name, const Strip& strip) {
  std::string out = name + ": gain_db " + lexer::number_text(strip.gain_db) + " pan " +
                    lexer::number_text(strip.pan) + (strip.mute ? " mute" : "") + (strip.solo ? " solo" : "") + "\n";
  for (const Insert& insert : strip.inserts) out += "  insert " + json::write_value_compact(to_json_value(insert)) + "\n";
  for (const Automation& a : strip.automation) {
    out += "  automation " + std::to_string(a.from) + ".." + std::to_string(a.to) + " ";
    if (const auto* lane = std::get_if<InsertLane>(&a.change)) out += "insert " + std::to_string(lane->index);
    else if (const auto* gain = std::get_if<GainLane>(&a.change)) out += "gain " + lexer::number_text(gain->db);
    else out += "mute";
    out += "\n";
  }
  return out;
}

// Only what strip_text writes counts; a new strip field has to be added there before a change in
// it is noticed.
bool same_strip(const Strip& a, const Strip& b) { return strip_text("", a) == strip_text("", b); }

}  // namespace

PlanFixture read_plan_fixture(std::string_view text) {
  PlanFixture fixture;
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a line feed ends at the text's size, and start then passes the size and
    // ends the loop.
    const std::size_t feed = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, feed - start);
    if (!line.empty()) read_plan_fixture_line(plan_fixture_fields(line), fixture);
    start = feed + 1;
  }
  return fixture;
}

// At 48000 frames a second, 2880000 frames are 60 seconds. The clip line stands after the pad
// track because clips are added only to tracks already read.
std::string_view default_plan_session() {
  return "tempo | 120\n"
         "rate | 48000\n"
         "bus | drums | Drums\n"
         "bus | music | Music\n"
         "track | kick | Kick | drums | 0 | 2880000\n"
         "track | hats | Hats | drums | 0 | 2880000\n"
         "track | bass-synth | Bass | music | 0 | 2880000\n"
         "track | pad | Pad Strings | music | 0 | 2880000\n"
         "clip | pad | 1920000 | 480000\n";
}

std::string compiled_plan_text(const CompiledPlan& plan) {
  std::string out = "plan " + lexer::quoted_text(plan.name) + " preroll " + lexer::number_text(plan.preroll) + "\n";
  for (const PlanPass& pass : plan.passes) {
    out += "pass " + lexer::quoted_text(pass.name) + " line " + std::to_string(pass.line) + " " +
           lexer::number_text(pass.start) + ".." + lexer::number_text(pass.end) + " play " +
           std::to_string(pass.play) + "\n";
    for (const PlanChange& change : pass.changes) {
      out += "  line " + std::to_string(change.line) + " " + lexer::quoted_text(change.text) + " ->";
      for (const PlanTarget& target : change.targets) out += " " + target_text(target);
      out += " " + action_text(change.action);
      // Each end is written only when the change has it, so an absent bound stays distinct from a
      // bound of 0.
      if (change.from) out += " from " + lexer::number_text(*change.from);
      if (change.to) out += " to " + lexer::number_text(*change.to);
      out += "\n";
    }
  }
  return out;
}

// Strips are paired by index, not by id, so base needs at least as many buses and tracks as pass,
// in the same order. A changed strip is written whole, as it stands in pass, not as a difference.
std::string changed_strips_text(const Session& base, const Session& pass) {
  std::string out;
  if (!same_strip(base.master, pass.master))
    out += strip_text("master", pass.master);
  for (std::size_t i = 0; i < pass.buses.size(); ++i)
    if (!same_strip(base.buses[i].strip, pass.buses[i].strip)) out += strip_text("bus " + pass.buses[i].id, pass.buses[i].strip);
  for (std::size_t i = 0; i < pass.tracks.size(); ++i)
    if (!same_strip(base.tracks[i].strip, pass.tracks[i].strip))
      out += strip_text("track " + pass.tracks[i].id, pass.tracks[i].strip);
  return out.empty() ? "unchanged\n" : out;
}

}  // namespace sorvani::plan::cases
