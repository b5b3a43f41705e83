#pragma once
// A project's tag graph (`.sorvani/tags/graph.json`): the entities a phrase
// can name, what the understanding tool witnessed about them, and the
// figures of the build; and one deposit, a line of `deposits.jsonl`, that
// gives words to an entity or takes them back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

// Something a phrase can name: "clip:<track>@<bar>" (".<n>" from the second
// clip starting in the same bar), "track:<id>", "section:<id>", "bus:<id>".
struct Entity {
  std::string id;
  std::string kind;  // "clip", "track", "section" or "bus"
  std::string label;
  std::optional<std::string> track;
  std::optional<std::string> bus;
  std::uint32_t start_bar = 0;
  std::uint32_t end_bar = 0;
  std::vector<std::string> words;     // the entity's own words
  std::vector<std::string> values;    // "vid" of every value witnessed on it
  std::vector<std::string> deposits;  // deposited words not taken back
};

// One value of one facet, as the understanding tool witnessed it.
struct TagValue {
  std::string vid;
  std::string facet;
  std::string name;
  std::vector<std::string> cues;
  std::uint64_t carriers = 0;
};

struct Concept {
  std::string id;
  std::vector<std::string> names;
  std::vector<std::string> extension;  // entity ids the concept covers
  std::vector<std::string> broader;    // ids of broader concepts
};

// Figures of one build of the graph.
struct Stats {
  std::uint64_t entities = 0;
  std::uint64_t pairs = 0;
  double value = 0.0;  // share of pairs told apart, 0 to 1
  std::uint64_t certified = 0;
  std::uint64_t open = 0;
  std::uint64_t indiscernible = 0;
  std::uint64_t cells = 0;
  std::uint64_t facets = 0;
  std::uint64_t triples = 0;
  std::string generator;
  double seconds = 0.0;
  std::uint64_t record = 0;  // highest deposit number merged in
};

struct Graph {
  std::vector<Entity> entities;
  std::vector<TagValue> values;
  std::vector<Concept> concepts;
  std::vector<std::vector<std::string>> cells;  // entities not told apart
  Stats stats;
  // Why values and concepts are missing; absent when the tool ran.
  std::optional<std::string> note;
};

struct Deposit {
  std::uint64_t record = 0;  // 1 for the first line, then one more each
  std::string entity;
  std::vector<std::string> words;
  std::string source;  // "user", "retract" or "resolution"
  std::uint64_t at = 0;  // Unix seconds
};

// graph.json and the tags reply: compact text.
std::string write_json_compact(const Graph& graph);
std::string write_json_reply(const Graph& graph);
template <>
json::ReadResult<Graph> read_json_text(std::string_view text);

// The "stats" member of the tags-build reply and the "tags" event.
json::Value to_json_value(const Stats& stats);

// One line of deposits.jsonl, without its line feed.
std::string write_json_compact(const Deposit& deposit);
template <>
json::ReadResult<Deposit> read_json_text(std::string_view text);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Entity> {
  static constexpr std::string_view name = "Entity";
  static constexpr auto fields = Fields{
      field("id", &Entity::id),
      field("kind", &Entity::kind),
      field("label", &Entity::label),
      field("track", &Entity::track, skip_empty),
      field("bus", &Entity::bus, skip_empty),
      field("start_bar", &Entity::start_bar),
      field("end_bar", &Entity::end_bar),
      field("words", &Entity::words),
      field("values", &Entity::values, defaulted),
      field("deposits", &Entity::deposits, defaulted),
  };
};

template <>
struct Record<TagValue> {
  static constexpr std::string_view name = "Value";
  static constexpr auto fields = Fields{
      field("vid", &TagValue::vid),
      field("facet", &TagValue::facet),
      field("name", &TagValue::name),
      field("cues", &TagValue::cues),
      field("carriers", &TagValue::carriers),
  };
};

template <>
struct Record<Concept> {
  static constexpr std::string_view name = "Concept";
  static constexpr auto fields = Fields{
      field("id", &Concept::id),
      field("names", &Concept::names),
      field("extension", &Concept::extension),
      field("broader", &Concept::broader),
  };
};

template <>
struct Record<Stats> {
  static constexpr std::string_view name = "Stats";
  static constexpr auto fields = Fields{
      field("entities", &Stats::entities),
      field("pairs", &Stats::pairs),
      field("value", &Stats::value),
      field("certified", &Stats::certified),
      field("open", &Stats::open),
      field("indiscernible", &Stats::indiscernible),
      field("cells", &Stats::cells),
      field("facets", &Stats::facets),
      field("triples", &Stats::triples),
      field("generator", &Stats::generator),
      field("seconds", &Stats::seconds),
      field("record", &Stats::record),
  };
};
template <>
struct detail::Codec<Stats> : records::FiniteFloats<Stats> {};

template <>
struct Record<Graph> {
  static constexpr std::string_view name = "Graph";
  static constexpr auto fields = Fields{
      field("entities", &Graph::entities),
      field("values", &Graph::values),
      field("concepts", &Graph::concepts),
      field("cells", &Graph::cells),
      field("stats", &Graph::stats),
      field("note", &Graph::note, defaulted | skip_empty),
  };
};

template <>
struct Record<Deposit> {
  static constexpr std::string_view name = "Deposit";
  static constexpr auto fields = Fields{
      field("record", &Deposit::record),
      field("entity", &Deposit::entity),
      field("words", &Deposit::words),
      field("source", &Deposit::source),
      field("at", &Deposit::at),
  };
};

}  // namespace sorvani::json
