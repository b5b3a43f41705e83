#include "tag_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include "studio/tags/entities.h"

namespace sorvani::tags {
namespace {

std::uint64_t fixture_number(const std::string& text) { return std::stoull(text); }

double bar_frames_of(const Session& session) {
  return static_cast<double>(session.sample_rate) * 240.0 /
         (session.tempo >= 1.0 ? session.tempo : 1.0);
}

Track* fixture_track(Session& session, const std::string& id) {
  for (Track& track : session.tracks) {
    if (track.id == id) return &track;
  }
  ADD_FAILURE() << "no track " << id << " in the fixture";
  return nullptr;
}

void read_fixture_line(const std::vector<std::string>& f, TagFixture& out) {
  Session& session = out.session;
  const std::string& what = f[0];
  const auto at = [&f](std::size_t i) -> const std::string& {
    static const std::string none;
    return i < f.size() ? f[i] : none;
  };
  if (what == "tempo") {
    session.tempo = std::stod(at(1));
  } else if (what == "rate") {
    session.sample_rate = static_cast<std::uint32_t>(fixture_number(at(1)));
  } else if (what == "song_bars") {
    out.arrangement.song_bars = static_cast<std::uint32_t>(fixture_number(at(1)));
  } else if (what == "bus") {
    session.buses.push_back(Bus{at(1), at(2), "", {}});
  } else if (what == "section") {
    session.sections.push_back(Section{at(1), at(2), at(3),
                                       static_cast<std::uint32_t>(fixture_number(at(4))),
                                       static_cast<std::uint32_t>(fixture_number(at(5))), at(6)});
  } else if (what == "track") {
    Track track;
    track.id = at(1);
    track.name = at(2);
    track.role = at(3);
    track.bus = at(4);
    if (f.size() > 6) {
      track.offset = fixture_number(at(5));
      track.frames = fixture_number(at(6));
    }
    session.tracks.push_back(track);
  } else if (what == "clip") {
    if (Track* track = fixture_track(session, at(1))) {
      track->clips.push_back(
          Clip{fixture_number(at(2)), f.size() > 4 ? fixture_number(at(4)) : 0, fixture_number(at(3))});
    }
  } else if (what == "bars") {
    const double frames = bar_frames_of(session);
    if (Track* track = fixture_track(session, at(1))) {
      const auto start = static_cast<std::uint64_t>(static_cast<double>(fixture_number(at(2))) * frames);
      const auto end = static_cast<std::uint64_t>(static_cast<double>(fixture_number(at(3))) * frames);
      track->clips.push_back(Clip{start, start, end - start});
    }
  } else if (what == "reference") {
    out.arrangement.reference.push_back(bar_from_figures(at(1)));
  } else if (what == "stem") {
    auto& stems = out.arrangement.stems;
    if (stems.empty() || stems.back().first != at(1)) stems.emplace_back(at(1), std::vector<BarStats>{});
    stems.back().second.push_back(bar_from_figures(at(2)));
  } else if (what == "repeat") {
    const auto record = split_spaces(at(1));
    const auto source = split_spaces(at(2));
    Repeat repeat;
    repeat.record_bars = {static_cast<std::uint32_t>(fixture_number(record.at(0))),
                          static_cast<std::uint32_t>(fixture_number(record.at(1)))};
    repeat.source_bars = {static_cast<std::uint32_t>(fixture_number(source.at(0))),
                          static_cast<std::uint32_t>(fixture_number(source.at(1)))};
    repeat.undetermined = split_spaces(at(3));
    out.arrangement.repeats.push_back(repeat);
  } else if (what == "value") {
    out.values.push_back(TagValue{at(1), at(2), at(3), split_spaces(at(4)), 1});
  } else if (what == "values") {
    out.entity_values.emplace_back(at(1), split_spaces(at(2)));
  } else if (what == "deposit") {
    out.entity_deposits.emplace_back(at(1), split_spaces(at(2)));
  } else {
    ADD_FAILURE() << "unknown fixture line: " << what;
  }
}

}  // namespace

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  while (true) {
    const std::size_t bar = line.find(" | ");
    fields.emplace_back(line.substr(0, bar));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 3);
  }
  return fields;
}

std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

BarStats bar_from_figures(std::string_view figures) {
  const std::vector<std::string> f = split_spaces(figures);
  EXPECT_EQ(f.size(), 7u) << figures;
  if (f.size() != 7) return {};
  const auto n = [&f](std::size_t i) { return std::stof(f[i]); };
  return BarStats{n(0), 0.0f, n(1), n(2), n(3), n(4), n(5), n(6)};
}

TagFixture read_tag_fixture(std::string_view text) {
  TagFixture fixture;
  fixture.session.tempo = 120.0;
  fixture.session.sample_rate = 48000;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    read_fixture_line(split_fields(line), fixture);
  }
  return fixture;
}

Graph tag_fixture_graph(const TagFixture& fixture) {
  Graph graph;
  graph.entities = project_entities(fixture.session, fixture.arrangement);
  graph.values = fixture.values;
  for (Entity& entity : graph.entities) {
    for (const auto& [id, vids] : fixture.entity_values) {
      if (id == entity.id) entity.values = vids;
    }
    for (const auto& [id, words] : fixture.entity_deposits) {
      if (id == entity.id) entity.deposits = words;
    }
  }
  graph.stats.entities = graph.entities.size();
  return graph;
}

std::string entity_line(const Entity& entity) {
  std::string words;
  for (const std::string& word : entity.words) words += (words.empty() ? "" : " ") + word;
  return entity.id + " | " + entity.label + " | track=" + entity.track.value_or("-") +
         " bus=" + entity.bus.value_or("-") + " | " + std::to_string(entity.start_bar) + "-" +
         std::to_string(entity.end_bar) + " | " + words;
}

}  // namespace sorvani::tags
