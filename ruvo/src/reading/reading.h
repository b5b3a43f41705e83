#pragma once
// A finished run as lessons for a human reader, coarse to fine: every split
// of the recursion tree (shallow before deep), then every cell nothing read
// could separate (largest first). Built from the report alone, so the run,
// the graph writer and the read command all see the same order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"

namespace ruvo::reading {

using report::Regime;
using report::Report;

struct FacetRef {
  std::string id;
  std::string property;
};

struct Evidence {
  std::string tid;
  std::string value;
  std::string channel;
  std::string cue;
};

struct GroupMember {
  std::string key;
  std::vector<std::string> revs;
  std::string snippet;
  std::vector<Evidence> evidence;
};

struct LessonGroup {
  std::string label;
  std::vector<std::string> vids;
  bool determined = false;
  std::vector<std::string> cues;
  std::vector<GroupMember> members;
};

struct Lesson {
  std::uint64_t rank = 0;
  std::string nid;
  std::optional<std::string> parent;
  std::string kind;  // "split" or "cell"
  std::uint64_t depth = 0;
  bool required = false;
  bool checkable = false;
  Regime regime = Regime::Leaf;
  double target = 0.0;
  double a = 0.0;
  double o = 0.0;
  double w = 0.0;
  std::vector<std::string> address;
  std::optional<FacetRef> facet;
  std::vector<LessonGroup> groups;
  std::uint64_t certified = 0;
  std::uint64_t open = 0;
  std::vector<std::string> triples;
};

struct ReadingTriple {
  std::uint64_t rank = 0;
  std::optional<std::string> lesson;
  std::string tid;
  std::string vid;
  std::string entity;
  std::string facet;
  std::string value;
  std::string value_id;
  std::string channel;
  std::string cue;
};

struct ReadingOrder {
  double theta = 0.0;
  std::string tool;
  std::string version;
  std::string target;
  std::string generator;
  std::vector<report::Source> sources;
  double value = 0.0;
  std::vector<Lesson> lessons;
  std::vector<ReadingTriple> triples;
};

// With theta every node's target and regime is worked out again for that
// reader; without it the report's own stand.
ReadingOrder build_reading_order(const Report& report, std::optional<double> theta = std::nullopt);

// The pretty text of reading.json, no line feed at the end.
std::string serialize_reading(const ReadingOrder& order);

// "undetermined" for 0, else the names of the set values joined by " & ".
std::string value_label(const Report& report, std::size_t facet, std::uint64_t set);

// What a tutor has recorded of one lesson for a reader.
struct LessonUnderstanding {
  std::vector<std::string> explanations;
  bool understood = false;
  bool contested = false;
};
using Understanding = std::map<std::string, LessonUnderstanding>;

// understanding.jsonl, one JSON object a line; whatever cannot be read is
// left out, so a missing or broken file is an empty map.
Understanding load_understanding(const std::filesystem::path& path, const std::optional<std::string>& receiver);
Understanding parse_understanding(std::string_view text, const std::optional<std::string>& receiver);

// The first required lesson not yet understood.
const Lesson* next_unread_lesson(const ReadingOrder& order, const Understanding& understanding);

std::string print_reading_overview(const ReadingOrder& order, const Understanding& understanding);
std::string print_lesson(const Lesson& lesson, const LessonUnderstanding* understanding, std::uint64_t show);

}  // namespace ruvo::reading

namespace sorvani::json {

template <>
struct Record<ruvo::reading::FacetRef> {
  using T = ruvo::reading::FacetRef;
  static constexpr std::string_view name = "FacetRef";
  static constexpr auto fields = Fields{field("id", &T::id), field("property", &T::property)};
};

template <>
struct Record<ruvo::reading::Evidence> {
  using T = ruvo::reading::Evidence;
  static constexpr std::string_view name = "Evidence";
  static constexpr auto fields = Fields{field("tid", &T::tid), field("value", &T::value),
                                        field("channel", &T::channel), field("cue", &T::cue)};
};

template <>
struct Record<ruvo::reading::GroupMember> {
  using T = ruvo::reading::GroupMember;
  static constexpr std::string_view name = "GroupMember";
  static constexpr auto fields = Fields{field("key", &T::key), field("revs", &T::revs),
                                        field("snippet", &T::snippet), field("evidence", &T::evidence)};
};

template <>
struct Record<ruvo::reading::LessonGroup> {
  using T = ruvo::reading::LessonGroup;
  static constexpr std::string_view name = "LessonGroup";
  static constexpr auto fields =
      Fields{field("label", &T::label), field("vids", &T::vids), field("determined", &T::determined),
                 field("cues", &T::cues), field("members", &T::members)};
};

template <>
struct Record<ruvo::reading::Lesson> {
  using T = ruvo::reading::Lesson;
  static constexpr std::string_view name = "Lesson";
  static constexpr auto fields = Fields{
      field("rank", &T::rank),         field("nid", &T::nid),       field("parent", &T::parent),
      field("kind", &T::kind),         field("depth", &T::depth),   field("required", &T::required),
      field("checkable", &T::checkable), field("regime", &T::regime), field("target", &T::target),
      field("a", &T::a),               field("o", &T::o),           field("w", &T::w),
      field("address", &T::address),   field("facet", &T::facet),   field("groups", &T::groups),
      field("certified", &T::certified), field("open", &T::open),   field("triples", &T::triples)};
};

template <>
struct Record<ruvo::reading::ReadingTriple> {
  using T = ruvo::reading::ReadingTriple;
  static constexpr std::string_view name = "ReadingTriple";
  static constexpr auto fields =
      Fields{field("rank", &T::rank),       field("lesson", &T::lesson), field("tid", &T::tid),
                 field("vid", &T::vid),         field("entity", &T::entity), field("facet", &T::facet),
                 field("value", &T::value),     field("value_id", &T::value_id), field("channel", &T::channel),
                 field("cue", &T::cue)};
};

template <>
struct Record<ruvo::reading::ReadingOrder> {
  using T = ruvo::reading::ReadingOrder;
  static constexpr std::string_view name = "ReadingOrder";
  static constexpr auto fields =
      Fields{field("theta", &T::theta),   field("tool", &T::tool),       field("version", &T::version),
                 field("target", &T::target), field("generator", &T::generator), field("sources", &T::sources),
                 field("value", &T::value),   field("lessons", &T::lessons), field("triples", &T::triples)};
};

}  // namespace sorvani::json
