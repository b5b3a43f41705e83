/*
 * Declares the plain structs that make up a report and, for each, a Record specialization that
 * ties JSON names to member pointers and flags. build_report fills the structs, write_report_json
 * turns them into text and parse_report_json reads them back. The field lists drive the JSON, so a
 * member added to a struct also needs an entry in its Record. Where a struct is filled by a
 * positional initializer, as Triple and ParamsOut are, its member order matters to build.cpp too.
 */
#pragma once
// The report of one run: what report.json holds, for the run summary, the
// views, the Turtle graph, the reading order and the studio's tag graph.
// Member names, nesting and JSON kinds are read by the studio too, so they
// are a contract: every record below is written in the order of its fields
// and read back by name in any order or by position from an array.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/read_error.h"
#include "base/json/record.h"
#include "calculus/cells.h"
#include "corpus/entity.h"
#include "engine/records.h"
#include "engine/records_json.h"

namespace ruvo::report {

using calculus::Regime;
using corpus::Source;
using engine::ClaimCounts;
using engine::Snap;
using engine::VirtualRec;

inline constexpr std::string_view kToolName = "ruvo";
inline constexpr std::string_view kToolVersion = "0.1.0";

// Filled by position from the engine's parameters. The last three members share a type, so
// reordering them would swap values without a compile error.
struct ParamsOut {
  double theta = 0.0;
  std::uint64_t budget = 0;
  std::uint64_t closure = 0;
  std::uint64_t seed = 0;
};

// One entity with its standing in the pair table. The entries of Report::entities follow the
// view's order, and FacetOut::sets is indexed the same way.
struct EntityOut {
  std::string key;
  std::vector<std::string> channels;
  // A prefix of channels: the ones read before the run stopped, in schedule order.
  std::vector<std::string> read;
  std::string status;  // "individuated", "resolved" or "cell"
  // Together with indiscernible_from this decides status: both zero is "individuated", a nonzero
  // indiscernible_from is "cell", and open pairs alone give "resolved".
  std::uint64_t open_pairs = 0;
  std::uint64_t undeterminable_pairs = 0;
  std::uint64_t indiscernible_from = 0;
  // Raised once for each Triple record written for this entity.
  std::uint64_t triples = 0;
  // Found under the entity's key or under the part before its first '#'; empty when neither is
  // known.
  std::vector<std::string> revs;
  std::string snippet;
};

// One value of a facet, with two identifiers. id is positional and changes when facets are
// renumbered, while vid is computed from the property and the cues.
struct ValueOut {
  std::string id;   // "f1v0"
  std::string vid;  // content identifier
  std::string name;
  std::vector<std::string> cues;
  // The number of entries in the facet's sets that have this value's bit. It can exceed the number
  // of triples for the value, since a triple also needs a cue found in a read channel.
  std::uint64_t carriers = 0;
};

// A facet with its values and the per-entity assignment. A value's index in values is also its bit
// number in sets, so the two must not be reordered separately.
struct FacetOut {
  std::string id;  // "f1"
  std::string property;
  // The size of the facet's block, not an index or a list of its members.
  std::uint64_t block = 0;
  std::uint64_t call = 0;
  std::uint64_t gain = 0;
  std::string address;
  std::vector<ValueOut> values;
  // For example, sets[3] == 5 is binary 101, so the fourth entity in the report carries values 0
  // and 2.
  std::vector<std::uint64_t> sets;  // per entity, bit v for value v
};

// One entity carrying one value, with the evidence for it. facet and value_id are references such
// as f1 and f1v0, value is the readable name, and channel and cue give the first match in read
// order. cue may be empty when the facet holds no display text for the matched cue.
struct Triple {
  std::string tid;
  std::string vid;
  std::string entity;
  std::string facet;
  std::string value;
  std::string value_id;
  std::string channel;
  std::string cue;
};

// One node of the refinement tree in flat form. Nodes refer to each other by nid, which is derived
// from the keys of their members, and members holds entity keys rather than indices.
struct NodeOut {
  std::string nid;
  // Absent for the root only.
  std::optional<std::string> parent;
  std::uint64_t depth = 0;
  std::vector<std::string> members;
  // Absent when the tree node has no facet.
  std::optional<std::string> facet;
  std::vector<std::string> children;
  std::uint64_t cross_cert = 0;
  std::uint64_t cross_open = 0;
  double a = 0.0;
  double o = 0.0;
  double w = 0.0;
  double target = 0.0;
  Regime regime = Regime::Leaf;
};

// Totals over the nodes, plus the nodes themselves. internal is the sum of satisfied, feasible and
// infeasible, and leaves appear only in nodes. A run without facets leaves the zeros and an empty
// list.
struct TreeOut {
  std::uint64_t internal = 0;
  std::uint64_t satisfied = 0;
  std::uint64_t feasible = 0;
  std::uint64_t infeasible = 0;
  // The largest depth of a node, so a tree that consists of the root alone reports the root's own
  // depth.
  std::uint64_t depth = 0;
  std::vector<NodeOut> nodes;  // breadth first from the root
};

// total is the sum of the other three: an act is malformed, or else either committed or inert.
struct ProposalsOut {
  std::uint64_t total = 0;
  std::uint64_t committed = 0;
  std::uint64_t inert = 0;
  std::uint64_t malformed = 0;
};

// Covers the acts that are not malformed, so the two counters add up to committed plus inert.
struct TranslationsOut {
  std::uint64_t quiescent = 0;
  std::uint64_t contested = 0;
};

// Cues are counted by position, so a text used under two values counts twice. singular is the part
// of cues that exactly one entity witnesses in its read channels.
struct SingularOut {
  std::uint64_t cues = 0;
  std::uint64_t singular = 0;
  // Counts set value bits whose witnessed cues are all singular.
  std::uint64_t triples_only_singular = 0;
  // The share of pairs still certified once the singular cues are taken away; 1.0 when there are
  // no pairs.
  double value_without = 0.0;
  std::uint64_t individuated_without = 0;
};

// A set of entities and the facet values that share it. names holds distinct names and values
// holds references, so two facets with a value of the same name give one name and two references.
struct ConceptOut {
  std::string id;  // "c1"
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<std::string> extension;
  // Ids of the closest strictly larger concepts. Concepts are numbered by falling size, so these
  // ids have smaller numbers than the concept's own; there may be several or none.
  std::vector<std::string> broader;
};

// The root record of report.json. The lists refer to each other through text ids and entity keys,
// except for FacetOut::sets, which relies on the order of entities.
struct Report {
  std::string tool;
  std::string version;
  std::string target;
  std::string unit;
  std::string generator;
  ParamsOut params;
  double seconds = 0.0;
  double generator_seconds = 0.0;
  std::uint64_t calls = 0;
  std::uint64_t probes = 0;
  std::uint64_t generations = 0;
  std::string stop;
  std::uint64_t files_skipped = 0;
  std::uint64_t entities_dropped = 0;
  std::vector<Source> sources;
  std::uint64_t n = 0;
  std::uint64_t pairs = 0;
  // Starts at 1.0, the same figure that share in build.cpp gives when there are no pairs.
  double value = 1.0;
  std::uint64_t certified = 0;
  std::uint64_t open = 0;
  std::uint64_t indiscernible = 0;
  std::uint64_t individuated = 0;
  // Includes the individuated entities, unlike the status of the same name. With 4 entities of
  // status individuated, 3 resolved and 2 cell, individuated is 4, resolved is 7 and n is 9.
  std::uint64_t resolved = 0;
  std::vector<EntityOut> entities;
  // Groups of at least two entity keys; entities that stand alone are not listed.
  std::vector<std::vector<std::string>> cells;
  std::vector<FacetOut> facets;
  std::vector<Triple> triples;
  TreeOut tree;
  ProposalsOut proposals;
  ClaimCounts claims;
  TranslationsOut translations;
  // A vector of pairs rather than a map, so the rows keep the order from fewest to most channels.
  // Empty when the run has no facets.
  std::vector<std::pair<std::string, double>> ablation;
  SingularOut singular;
  std::vector<ConceptOut> concepts;
  // virtual is a C++ keyword, so the member needs a name that differs from its JSON field.
  std::vector<VirtualRec> virtual_acts;  // "virtual"
  std::vector<Snap> trajectory;
};

// The pretty text of report.json: two blanks per level, no line feed after
// the closing brace.
std::string write_report_json(const Report& report);

// One report from the whole text of a file, in object or array form,
// nothing but blanks after it.
sorvani::json::ReadResult<Report> parse_report_json(std::string_view text);

// Pretty JSON with an explicit sign on every exponent (1e+16, 1e-6), the
// form report.json and reading.json use.
std::string signed_exponents(std::string json);

// A run's outputs write some hundreds of bytes per witnessed triple; their
// buffers are reserved from this guess (a guess short of the text costs one
// growth more, one past it only address space never touched).
inline std::size_t output_bytes_guess(std::size_t triples, std::size_t per_triple) {
  // The constant 64 KiB covers the parts that do not grow with the triples. With 1000 triples at
  // 512 bytes the guess is 512000 + 65536 = 577536.
  return per_triple * triples + (std::size_t{1} << 16);
}

// The pretty JSON of a value written into a buffer of `reserve` bytes:
// growing a text of tens of megabytes step by step cost a quarter of its
// writing.
template <class T>
std::string write_json_pretty_reserved(const T& value, std::size_t reserve) {
  sorvani::json::Writer writer(true);
  // Has to come before the write; reserving afterwards would not spare the growth steps.
  writer.text().reserve(reserve);
  sorvani::json::detail::Codec<T>::write(writer, value);
  return writer.take();
}

}  // namespace ruvo::report

namespace sorvani::json {

// The words stand without their enumerators, so position alone ties each one to a regime. Their
// order must agree with the enum, or nodes would be reported under the wrong regime.
template <>
struct Words<ruvo::calculus::Regime> {
  static constexpr std::array<std::string_view, 4> names = {"leaf", "satisfied", "feasible", "infeasible"};
};

template <>
struct Record<ruvo::corpus::Source> {
  using T = ruvo::corpus::Source;
  static constexpr std::string_view name = "Source";
  static constexpr auto fields = Fields{field("rev", &T::rev), field("commit", &T::commit),
                                        field("changed", &T::changed, defaulted | skip_empty | usize)};
};

template <>
struct Record<ruvo::report::ParamsOut> {
  using T = ruvo::report::ParamsOut;
  static constexpr std::string_view name = "ParamsOut";
  // budget, closure and seed have the same C++ type, yet seed has no usize flag. The flag is
  // chosen per field and does not follow from the member's type.
  static constexpr auto fields = Fields{field("theta", &T::theta), field("budget", &T::budget, usize),
                                        field("closure", &T::closure, usize), field("seed", &T::seed)};
};

template <>
struct Record<ruvo::report::EntityOut> {
  using T = ruvo::report::EntityOut;
  static constexpr std::string_view name = "EntityOut";
  // Because records can also be read by position from an array, inserting or moving a field here
  // changes the meaning of array texts already written, even if the names stay the same.
  static constexpr auto fields = Fields{field("key", &T::key),
                                        field("channels", &T::channels),
                                        field("read", &T::read),
                                        field("status", &T::status),
                                        field("open_pairs", &T::open_pairs, usize),
                                        field("undeterminable_pairs", &T::undeterminable_pairs, usize),
                                        field("indiscernible_from", &T::indiscernible_from, usize),
                                        field("triples", &T::triples, usize),
                                        field("revs", &T::revs, defaulted),
                                        field("snippet", &T::snippet, defaulted)};
};

template <>
struct Record<ruvo::report::ValueOut> {
  using T = ruvo::report::ValueOut;
  static constexpr std::string_view name = "ValueOut";
  static constexpr auto fields =
      Fields{field("id", &T::id), field("vid", &T::vid, defaulted), field("name", &T::name),
                 field("cues", &T::cues), field("carriers", &T::carriers, usize)};
};

template <>
struct Record<ruvo::report::FacetOut> {
  using T = ruvo::report::FacetOut;
  static constexpr std::string_view name = "FacetOut";
  static constexpr auto fields =
      Fields{field("id", &T::id),        field("property", &T::property),   field("block", &T::block, usize),
                 field("call", &T::call, usize), field("gain", &T::gain, usize), field("address", &T::address),
                 field("values", &T::values), field("sets", &T::sets)};
};

template <>
struct Record<ruvo::report::Triple> {
  using T = ruvo::report::Triple;
  static constexpr std::string_view name = "Triple";
  // The order matches the members of Triple and the positional initializer in build_triples, so a
  // change to one has to be carried through the others.
  static constexpr auto fields =
      Fields{field("tid", &T::tid, defaulted), field("vid", &T::vid, defaulted), field("entity", &T::entity),
                 field("facet", &T::facet),          field("value", &T::value),          field("value_id", &T::value_id),
                 field("channel", &T::channel),      field("cue", &T::cue)};
};

template <>
struct Record<ruvo::report::NodeOut> {
  using T = ruvo::report::NodeOut;
  static constexpr std::string_view name = "NodeOut";
  // The keys parent and facet belong to optional members, which are empty for the root and for
  // nodes without a facet.
  static constexpr auto fields = Fields{field("nid", &T::nid),
                                        field("parent", &T::parent),
                                        field("depth", &T::depth, usize),
                                        field("members", &T::members),
                                        field("facet", &T::facet),
                                        field("children", &T::children),
                                        field("cross_cert", &T::cross_cert, usize),
                                        field("cross_open", &T::cross_open, usize),
                                        field("a", &T::a),
                                        field("o", &T::o),
                                        field("w", &T::w),
                                        field("target", &T::target),
                                        field("regime", &T::regime)};
};

template <>
struct Record<ruvo::report::TreeOut> {
  using T = ruvo::report::TreeOut;
  static constexpr std::string_view name = "TreeOut";
  // The totals stand before nodes, so they come first in the written text, ahead of a list that
  // grows with the tree.
  static constexpr auto fields =
      Fields{field("internal", &T::internal, usize),     field("satisfied", &T::satisfied, usize),
                 field("feasible", &T::feasible, usize),     field("infeasible", &T::infeasible, usize),
                 field("depth", &T::depth, usize),           field("nodes", &T::nodes, defaulted)};
};

template <>
struct Record<ruvo::report::ProposalsOut> {
  using T = ruvo::report::ProposalsOut;
  static constexpr std::string_view name = "ProposalsOut";
  static constexpr auto fields =
      Fields{field("total", &T::total, usize), field("committed", &T::committed, usize),
                 field("inert", &T::inert, usize), field("malformed", &T::malformed, usize)};
};

template <>
struct Record<ruvo::report::TranslationsOut> {
  using T = ruvo::report::TranslationsOut;
  static constexpr std::string_view name = "TranslationsOut";
  static constexpr auto fields =
      Fields{field("quiescent", &T::quiescent, usize), field("contested", &T::contested, usize)};
};

template <>
struct Record<ruvo::report::SingularOut> {
  using T = ruvo::report::SingularOut;
  static constexpr std::string_view name = "SingularOut";
  static constexpr auto fields =
      Fields{field("cues", &T::cues, usize), field("singular", &T::singular, usize),
                 field("triples_only_singular", &T::triples_only_singular, usize),
                 field("value_without", &T::value_without),
                 field("individuated_without", &T::individuated_without, usize)};
};

template <>
struct Record<ruvo::report::ConceptOut> {
  using T = ruvo::report::ConceptOut;
  static constexpr std::string_view name = "ConceptOut";
  static constexpr auto fields =
      Fields{field("id", &T::id), field("names", &T::names), field("values", &T::values),
                 field("extension", &T::extension), field("broader", &T::broader)};
};

template <>
struct Record<ruvo::report::Report> {
  using T = ruvo::report::Report;
  static constexpr std::string_view name = "Report";
  // The field "virtual" is bound to virtual_acts, the one name in this header that differs from
  // its member. Renaming a member is harmless to the JSON as long as the quoted name stays.
  static constexpr auto fields = Fields{field("tool", &T::tool),
                                        field("version", &T::version),
                                        field("target", &T::target),
                                        field("unit", &T::unit),
                                        field("generator", &T::generator),
                                        field("params", &T::params),
                                        field("seconds", &T::seconds),
                                        field("generator_seconds", &T::generator_seconds),
                                        field("calls", &T::calls, usize),
                                        field("probes", &T::probes, usize),
                                        field("generations", &T::generations, usize),
                                        field("stop", &T::stop),
                                        field("files_skipped", &T::files_skipped, usize),
                                        field("entities_dropped", &T::entities_dropped, usize),
                                        field("sources", &T::sources, defaulted),
                                        field("n", &T::n, usize),
                                        field("pairs", &T::pairs, usize),
                                        field("value", &T::value),
                                        field("certified", &T::certified, usize),
                                        field("open", &T::open, usize),
                                        field("indiscernible", &T::indiscernible, usize),
                                        field("individuated", &T::individuated, usize),
                                        field("resolved", &T::resolved, usize),
                                        field("entities", &T::entities),
                                        field("cells", &T::cells),
                                        field("facets", &T::facets),
                                        field("triples", &T::triples),
                                        field("tree", &T::tree),
                                        field("proposals", &T::proposals),
                                        field("claims", &T::claims),
                                        field("translations", &T::translations),
                                        field("ablation", &T::ablation),
                                        field("singular", &T::singular),
                                        field("concepts", &T::concepts),
                                        field("virtual", &T::virtual_acts),
                                        field("trajectory", &T::trajectory)};
};

}  // namespace sorvani::json
