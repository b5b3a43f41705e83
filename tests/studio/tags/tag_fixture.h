#pragma once
// Sessions, arrangements and graph extras written as short lines for the
// tag graph's case files, fields split by " | ":
//
//   tempo | 120                 rate | 48000           song_bars | 64
//   bus | <id> | <name>
//   section | <id> | <name> | <kind> | <start bar> | <end bar> [| <source>]
//   track | <id> | <name> | <role> | <bus> [| <offset> | <frames>]   (frames)
//   clip | <track id> | <start> | <length> [| <source>]              (frames)
//   bars | <track id> | <start bar> | <end bar>    (a clip on the bar grid)
//   reference | <rms> <low> <mid> <high> <centroid> <width> <crest>  (one bar)
//   stem | <name> | <the same seven figures>                 (one bar more)
//   repeat | <first> <end> | <source first> <source end> [| <undetermined ids>]
//   value | <vid> | <facet> | <name> [| <cues>]
//   values | <entity id> | <vids>          deposit | <entity id> | <words>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/arrangement.h"
#include "records/session.h"
#include "records/tag_graph.h"

namespace sorvani::tags {

struct TagFixture {
  Session session;
  Arrangement arrangement;
  std::vector<TagValue> values;
  std::vector<std::pair<std::string, std::vector<std::string>>> entity_values;
  std::vector<std::pair<std::string, std::vector<std::string>>> entity_deposits;
};

// Fails the test on a line it does not know.
TagFixture read_tag_fixture(std::string_view text);

// The fixture's entities with its values and deposits.
Graph tag_fixture_graph(const TagFixture& fixture);

// "<id> | <label> | track=<t> bus=<b> | <start>-<end> | <words>", "-" for
// an absent track or bus.
std::string entity_line(const Entity& entity);

// The fields of a line split at " | ", and a text split at single spaces.
std::vector<std::string> split_fields(std::string_view line);
std::vector<std::string> split_spaces(std::string_view text);

// One bar's figures: rms low mid high centroid width crest (peak unused).
BarStats bar_from_figures(std::string_view figures);

}  // namespace sorvani::tags
