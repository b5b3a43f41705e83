/*
 * Turns a finished report into a ranked list of lessons and renders that list as JSON or plain
 * text. build_reading_order copies the report's tree nodes, reworks their targets when a theta is
 * given, indexes the report, sorts the nodes into splits and cells, builds a lesson from each, and
 * finally files every triple under the first lesson that shows it. A second path reads recorded
 * understanding line by line into a map keyed by lesson id, which the printers and
 * next_unread_lesson join with the lessons. The lookup tables borrow text from the report and the
 * node copy, so neither may change while lessons are being built.
 */
#include "reading/reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "base/fs/fs.h"
#include "base/json/value.h"
#include "base/text/text.h"
#include "report/views.h"

namespace ruvo::reading {
namespace {

using report::FacetOut;
using report::NodeOut;

// Absorbs rounding when a target is compared with a bound. In doubles 0.1 + 0.7 falls just below
// 0.8, so a target of 0.8 would miss its own limit without it.
constexpr double kSlack = 1e-12;
// Value sets are 64-bit masks, and shifting one by 64 or more is undefined, so loops over a
// facet's values stop here.
constexpr std::size_t kMaxValues = 64;

struct PairHash {
  // The product is taken before the xor, and scaling only the first half keeps (x, y) and (y, x)
  // from hashing alike as a rule.
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    return std::hash<std::string_view>{}(p.first) * 31 ^ std::hash<std::string_view>{}(p.second);
  }
};

// The facet named "f<N>", N from 1, or none.
std::optional<std::size_t> facet_index(const Report& report, const std::optional<std::string>& id) {
  if (!id || id->size() < 2 || (*id)[0] != 'f') return std::nullopt;
  std::size_t number = 0;
  const char* begin = id->data() + 1;
  const char* end = id->data() + id->size();
  const auto [ptr, ec] = std::from_chars(begin, end, number);
  // The whole tail must be digits, so "f3x" is refused, and refusing 0 keeps the subtraction below
  // from wrapping. With three or more facets "f3" gives index 2.
  if (ec != std::errc() || ptr != end || number == 0 || number > report.facets.size()) return std::nullopt;
  return number - 1;
}

// Places the node's target against what it settles itself (a) and what it can pass down (w). With
// a = 0.5 and w = 0.3, a target of 0.4 is Satisfied, 0.7 is Feasible and 0.9 is Infeasible. A node
// without a facet or with fewer than two members is a Leaf whatever its target.
Regime regime_at(const NodeOut& node) {
  if (!node.facet || node.members.size() < 2) return Regime::Leaf;
  const double t = node.target;
  if (t <= node.a + kSlack) return Regime::Satisfied;
  // Written as a negation so that a NaN lands here too. It also means Feasible implies w above
  // zero, which retarget relies on when it divides by w.
  if (!(node.w > 0.0)) return Regime::Infeasible;
  if (t <= node.a + node.w + kSlack) return Regime::Feasible;
  return Regime::Infeasible;
}

// Works down the tree in one forward pass, which needs each parent to stand before its children in
// the vector. Only nodes already visited are in the index, so a child placed ahead of its parent
// is treated as a root.
void retarget(std::vector<NodeOut>& nodes, double theta) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodeOut& node = nodes[i];
    const auto parent = node.parent ? index.find(*node.parent) : index.end();
    // Reached by a node with no parent and by one whose parent id has not been seen so far; both
    // take the reader's theta whole.
    if (parent == index.end()) {
      node.target = theta;
    } else {
      const NodeOut& p = nodes[parent->second];
      switch (p.regime) {
        case Regime::Satisfied: node.target = 0.0; break;
        // What the parent still lacks, as a share of what it can pass down: target 0.9, a 0.6 and
        // w 0.4 give 0.3 / 0.4 = 0.75.
        case Regime::Feasible: node.target = (p.target - p.a) / p.w; break;
        // An Infeasible or Leaf parent asks its children for everything if it has any w to pass
        // down, and for nothing otherwise.
        default: node.target = p.w > 0.0 ? 1.0 : 0.0; break;
      }
    }
    // Needs the target set just above, and must be stored before any child reads it through the
    // index.
    node.regime = regime_at(node);
    index[node.nid] = i;
  }
}

// Maps text keys to positions: entity into report.entities, node into the node vector, and
// evidence from an (entity, facet) pair into report.triples. The keys are views, so the report and
// the node vector must outlive this and keep their strings in place.
struct Indexes {
  std::unordered_map<std::string_view, std::size_t> entity;
  std::unordered_map<std::string_view, std::size_t> node;
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>, PairHash> evidence;
};

Indexes make_indexes(const Report& report, const std::vector<NodeOut>& nodes) {
  Indexes ix;
  // On a repeated key the later entity wins, and the same holds for node ids on the next line.
  for (std::size_t e = 0; e < report.entities.size(); ++e) ix.entity[report.entities[e].key] = e;
  for (std::size_t i = 0; i < nodes.size(); ++i) ix.node[nodes[i].nid] = i;
  for (std::size_t t = 0; t < report.triples.size(); ++t) {
    // Positions are appended in report order, so a member's evidence later appears in that order.
    ix.evidence[{report.triples[t].entity, report.triples[t].facet}].push_back(t);
  }
  return ix;
}

// Root first; stops at a parent that names no node or closes a loop.
std::vector<const NodeOut*> ancestors(const NodeOut& node, const std::vector<NodeOut>& nodes, const Indexes& ix) {
  std::vector<const NodeOut*> chain;
  const NodeOut* at = &node;
  // The length bound is what ends a loop of parents: two nodes naming each other stop after two
  // steps. The chain can then hold the starting node itself, which it otherwise leaves out.
  while (at->parent && chain.size() < nodes.size()) {
    const auto found = ix.node.find(*at->parent);
    if (found == ix.node.end()) break;
    at = &nodes[found->second];
    chain.push_back(at);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// The entity's values for one facet as a bit mask, bit v standing for value v. An unknown entity
// or one past the end of the sets gives 0, which callers treat as undetermined. The facet index
// must already be in range, as facet_index ensures.
std::uint64_t set_of(const Report& report, const Indexes& ix, std::size_t facet, const std::string& key) {
  const auto found = ix.entity.find(key);
  if (found == ix.entity.end()) return 0;
  const std::vector<std::uint64_t>& sets = report.facets[facet].sets;
  return found->second < sets.size() ? sets[found->second] : 0;
}

// A key the report doesn't list still yields a member, with only its key and any evidence found.
// Without a facet no evidence is looked up, which is how cells use it.
GroupMember member_of(const Report& report, const Indexes& ix, const std::string& key,
                      const std::optional<std::string>& facet) {
  GroupMember member;
  member.key = key;
  if (const auto found = ix.entity.find(key); found != ix.entity.end()) {
    member.revs = report.entities[found->second].revs;
    member.snippet = report.entities[found->second].snippet;
  }
  if (facet) {
    if (const auto found = ix.evidence.find({key, *facet}); found != ix.evidence.end()) {
      for (std::size_t t : found->second) {
        const report::Triple& triple = report.triples[t];
        member.evidence.push_back({triple.tid, triple.value, triple.channel, triple.cue});
      }
    }
  }
  return member;
}

// Describes the path from the root as "property = value" entries, leaving out ancestors whose
// facet id doesn't resolve. Values are read from the node's first member alone, so the result
// speaks for the whole node only where its members agree on those facets.
std::vector<std::string> address_of(const Report& report, const NodeOut& node, const std::vector<NodeOut>& nodes,
                                    const Indexes& ix) {
  std::vector<std::string> address;
  const std::string first = node.members.empty() ? std::string() : node.members.front();
  for (const NodeOut* ancestor : ancestors(node, nodes, ix)) {
    const std::optional<std::size_t> f = facet_index(report, ancestor->facet);
    if (!f) continue;
    address.push_back(report.facets[*f].property + " = " + value_label(report, *f, set_of(report, ix, *f, first)));
  }
  return address;
}

// Builds one group for each child node that can be found. The node must have a facet, since it is
// dereferenced near the end; its id need not resolve, and then every group is undetermined with no
// values or cues.
Lesson split_lesson(const Report& report, const NodeOut& node, const std::vector<NodeOut>& nodes, const Indexes& ix) {
  Lesson lesson;
  lesson.kind = "split";
  const std::optional<std::size_t> f = facet_index(report, node.facet);
  for (const std::string& child_nid : node.children) {
    const auto child_at = ix.node.find(child_nid);
    if (child_at == ix.node.end()) continue;
    const NodeOut& child = nodes[child_at->second];
    LessonGroup group;
    // The child's first member stands for the whole group, so its label, value ids and cues all
    // come from that one entity's set.
    const std::uint64_t set =
        f && !child.members.empty() ? set_of(report, ix, *f, child.members.front()) : std::uint64_t{0};
    group.label = f ? value_label(report, *f, set) : "undetermined";
    group.determined = set != 0;
    if (f) {
      const FacetOut& facet = report.facets[*f];
      for (std::size_t v = 0; v < facet.values.size() && v < kMaxValues; ++v) {
        // Set 5, binary 101, picks values 0 and 2. Cues are appended value by value, so one shared
        // by both appears twice.
        if (!((set >> v) & 1u)) continue;
        group.vids.push_back(facet.values[v].vid);
        group.cues.insert(group.cues.end(), facet.values[v].cues.begin(), facet.values[v].cues.end());
      }
    }
    for (const std::string& key : child.members) group.members.push_back(member_of(report, ix, key, node.facet));
    lesson.groups.push_back(std::move(group));
  }
  // Determined groups lead, then larger ones, then by label. This fixes the letters print_lesson
  // gives the groups.
  std::stable_sort(lesson.groups.begin(), lesson.groups.end(), [](const LessonGroup& a, const LessonGroup& b) {
    if (a.determined != b.determined) return a.determined;
    if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
    return a.label < b.label;
  });
  // Runs after the sort so the triple ids follow the final group order.
  for (const LessonGroup& group : lesson.groups) {
    for (const GroupMember& member : group.members) {
      for (const Evidence& evidence : member.evidence) lesson.triples.push_back(evidence.tid);
    }
  }
  const auto determined = std::count_if(lesson.groups.begin(), lesson.groups.end(),
                                        [](const LessonGroup& g) { return g.determined; });
  // Two determined groups are the least that can be told apart by value; one determined group
  // beside undetermined ones doesn't count.
  lesson.checkable = determined >= 2;
  const auto chain = ancestors(node, nodes, ix);
  // A Satisfied ancestor already meets its own target and hands down 0, so splits below it become
  // optional. The node's own regime plays no part here.
  lesson.required = lesson.checkable && std::none_of(chain.begin(), chain.end(), [](const NodeOut* a) {
                      return a->regime == Regime::Satisfied;
                    });
  lesson.a = node.a;
  lesson.o = node.o;
  lesson.w = node.w;
  lesson.certified = node.cross_cert;
  lesson.open = node.cross_open;
  lesson.facet = FacetRef{*node.facet, f ? report.facets[*f].property : std::string()};
  return lesson;
}

// One group holding all members, with no facet. The required and checkable flags keep their false
// defaults, so next_unread_lesson never returns a cell.
Lesson cell_lesson(const Report& report, const NodeOut& node, const Indexes& ix) {
  Lesson lesson;
  lesson.kind = "cell";
  LessonGroup group;
  group.label = "indiscernible";
  for (const std::string& key : node.members) group.members.push_back(member_of(report, ix, key, std::nullopt));
  lesson.groups.push_back(std::move(group));
  lesson.w = 1.0;
  return lesson;
}

// Understood wins when both flags are set, and a null record prints like an untouched lesson.
std::string mark(const LessonUnderstanding* u) {
  if (u && u->understood) return "[x]";
  if (u && u->contested) return "[?]";
  return "[ ]";
}

// The pointer refers into the map and is null when the lesson has no record.
const LessonUnderstanding* entry(const Understanding& understanding, const std::string& nid) {
  const auto found = understanding.find(nid);
  return found == understanding.end() ? nullptr : &found->second;
}

std::size_t member_total(const Lesson& lesson) {
  std::size_t total = 0;
  for (const LessonGroup& group : lesson.groups) total += group.members.size();
  return total;
}

// A split of 5 members into 2 groups that certifies 6 pairs reads: "colour" splits 5 into 2 groups
// (+6 pairs).
std::string describe(const Lesson& lesson) {
  if (lesson.kind == "cell") {
    return std::to_string(member_total(lesson)) + " entities nothing read could separate";
  }
  return "\"" + (lesson.facet ? lesson.facet->property : std::string()) + "\" splits " +
         std::to_string(member_total(lesson)) + " into " + std::to_string(lesson.groups.size()) + " groups (+" +
         std::to_string(lesson.certified) + " pairs)";
}

// 100 x share, no decimals, ties to even.
std::string percent(double share) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", share * 100.0);
  return buffer;
}

// Text already as wide as the column is returned whole; the test also keeps the unsigned
// subtraction from wrapping.
std::string right_aligned(std::string text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

}  // namespace

// With values red, green and blue, set 5 gives "red & blue". Bits beyond the facet's values are
// ignored.
std::string value_label(const Report& report, std::size_t facet, std::uint64_t set) {
  if (set == 0) return "undetermined";
  const FacetOut& f = report.facets[facet];
  std::string label;
  for (std::size_t v = 0; v < f.values.size() && v < kMaxValues; ++v) {
    if (!((set >> v) & 1u)) continue;
    if (!label.empty()) label += " & ";
    label += f.values[v].name;
  }
  return label;
}

ReadingOrder build_reading_order(const Report& report, std::optional<double> theta) {
  std::vector<NodeOut> nodes = report.tree.nodes;
  // Changes only the copy, and must come before any lesson is built because the required flag
  // depends on the ancestors' regimes.
  if (theta) retarget(nodes, *theta);
  // From here on the node vector must not grow or be reordered: the index holds views into it, and
  // the sorts below move positions instead of nodes.
  const Indexes ix = make_indexes(report, nodes);

  // A facet makes a node a split however few members it has. A node without one needs two members
  // to be a cell; smaller ones give no lesson.
  std::vector<std::size_t> splits, cells;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].facet) splits.push_back(i);
    else if (nodes[i].members.size() >= 2) cells.push_back(i);
  }
  // Shallow first, then the most certified pairs, then the id, which makes the order independent
  // of node positions when ids differ. Ids compare as text, so "n10" comes before "n2".
  std::stable_sort(splits.begin(), splits.end(), [&](std::size_t x, std::size_t y) {
    const NodeOut &a = nodes[x], &b = nodes[y];
    if (a.depth != b.depth) return a.depth < b.depth;
    if (a.cross_cert != b.cross_cert) return a.cross_cert > b.cross_cert;
    return a.nid < b.nid;
  });
  std::stable_sort(cells.begin(), cells.end(), [&](std::size_t x, std::size_t y) {
    const NodeOut &a = nodes[x], &b = nodes[y];
    if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
    return a.nid < b.nid;
  });

  ReadingOrder order;
  order.theta = theta ? *theta : report.params.theta;
  order.tool = report.tool;
  order.version = report.version;
  order.target = report.target;
  order.generator = report.generator;
  order.sources = report.sources;
  order.value = report.value;
  // Adds what the two builders leave unset. The rank is the position from 1, so the order of calls
  // is the reading order.
  auto add = [&](Lesson lesson, const NodeOut& node) {
    lesson.rank = order.lessons.size() + 1;
    lesson.nid = node.nid;
    lesson.parent = node.parent;
    lesson.depth = node.depth;
    lesson.target = node.target;
    lesson.regime = node.regime;
    lesson.address = address_of(report, node, nodes, ix);
    order.lessons.push_back(std::move(lesson));
  };
  // Splits go first and take the low ranks: three splits and two cells get 1 to 3 and 4 to 5.
  for (std::size_t i : splits) add(split_lesson(report, nodes[i], nodes, ix), nodes[i]);
  for (std::size_t i : cells) add(cell_lesson(report, nodes[i], ix), nodes[i]);

  // The first lesson that shows an (entity, facet) claims its triples.
  std::unordered_map<std::pair<std::string_view, std::string_view>, const Lesson*, PairHash> shown;
  // The lesson list must be complete by now, since the map keeps pointers and views into it that a
  // further push could leave dangling.
  for (const Lesson& lesson : order.lessons) {
    if (!lesson.facet) continue;
    for (const LessonGroup& group : lesson.groups) {
      // An existing entry is left alone, so the lowest-ranked lesson keeps the claim when a facet
      // is split again deeper down.
      for (const GroupMember& member : group.members) shown.try_emplace({member.key, lesson.facet->id}, &lesson);
    }
  }
  // The triples by the rank of the lesson that shows them, then entity, in
  // the report's order where both agree; the order is found over small
  // keys and each triple copied once, to its place.
  struct Place {
    std::uint64_t rank = 0;
    // Stays null for a triple that no lesson shows.
    const Lesson* lesson = nullptr;
    const report::Triple* triple = nullptr;
  };
  std::vector<Place> places;
  places.reserve(report.triples.size());
  for (const report::Triple& t : report.triples) {
    const auto found = shown.find({t.entity, t.facet});
    if (found != shown.end()) {
      places.push_back({found->second->rank, found->second, &t});
    } else {
      // One past the last rank sends unclaimed triples to the end: with five lessons they get rank
      // 6 and no lesson id.
      places.push_back({order.lessons.size() + 1, nullptr, &t});
    }
  }
  // Stability is what keeps the report's order among triples equal in both rank and entity.
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.triple->entity < b.triple->entity;
  });
  order.triples.reserve(places.size());
  for (const Place& place : places) {
    const report::Triple& t = *place.triple;
    ReadingTriple& triple = order.triples.emplace_back();
    triple.rank = place.rank;
    if (place.lesson) triple.lesson = place.lesson->nid;
    triple.tid = t.tid;
    triple.vid = t.vid;
    triple.entity = t.entity;
    triple.facet = t.facet;
    triple.value = t.value;
    triple.value_id = t.value_id;
    triple.channel = t.channel;
    triple.cue = t.cue;
  }
  return order;
}

std::string serialize_reading(const ReadingOrder& order) {
  return report::signed_exponents(
      report::write_json_pretty_reserved(order, report::output_bytes_guess(order.triples.size(), 768)));
}

// Records add up over the lines: flags are only ever set, and explanations are kept in file order.
// A line that doesn't parse or isn't an object is passed over without ending the read.
Understanding parse_understanding(std::string_view text, const std::optional<std::string>& receiver) {
  Understanding out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Lets a last line without a line feed count; start then moves past the end and the loop
    // stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto parsed = sorvani::json::parse_value(line);
    if (!parsed) continue;
    const sorvani::json::Value& value = parsed.value();
    if (value.kind() != sorvani::json::Value::Kind::Object) continue;
    auto text_member = [&](std::string_view name) -> const std::string* {
      const sorvani::json::Value* member = value.find(name);
      // A member of another type counts as absent. The pointer refers into the parsed value, so it
      // holds only for this line.
      return member && member->kind() == sorvani::json::Value::Kind::String ? &member->as_string() : nullptr;
    };
    if (receiver) {
      const std::string* who = text_member("receiver");
      // When a receiver is asked for, a line that names none is dropped as well. Without one,
      // lines for all receivers are merged.
      if (!who || *who != *receiver) continue;
    }
    const std::string* lesson = text_member("lesson");
    if (!lesson) continue;
    // Creates the record before the kind is checked, so an unknown kind leaves an empty one, which
    // marks the same as no record.
    LessonUnderstanding& item = out[*lesson];
    const std::string* kind = text_member("kind");
    if (!kind) continue;
    if (*kind == "understood") {
      item.understood = true;
    } else if (*kind == "contested") {
      item.contested = true;
    } else if (*kind == "explain") {
      if (const std::string* said = text_member("text")) item.explanations.push_back(*said);
    }
  }
  return out;
}

Understanding load_understanding(const std::filesystem::path& path, const std::optional<std::string>& receiver) {
  auto text = sorvani::fs::read_text_file(path);
  if (!text) return {};
  return parse_understanding(*text, receiver);
}

// A contested lesson still counts as unread. The result points into the order, which must outlive
// it, and is null once each required lesson is understood.
const Lesson* next_unread_lesson(const ReadingOrder& order, const Understanding& understanding) {
  for (const Lesson& lesson : order.lessons) {
    const LessonUnderstanding* u = entry(understanding, lesson.nid);
    if (lesson.required && !(u && u->understood)) return &lesson;
  }
  return nullptr;
}

// Optional lessons are listed but left out of both counts in the heading.
std::string print_reading_overview(const ReadingOrder& order, const Understanding& understanding) {
  std::size_t required = 0, understood = 0;
  for (const Lesson& lesson : order.lessons) {
    if (!lesson.required) continue;
    ++required;
    const LessonUnderstanding* u = entry(understanding, lesson.nid);
    if (u && u->understood) ++understood;
  }
  std::string out = order.target + "  (" + std::to_string(order.lessons.size()) + " lessons, " +
                    std::to_string(required) + " required at theta " + report::plain_decimal(order.theta) + "; " +
                    std::to_string(understood) + " of the required understood)\n";
  if (!order.sources.empty()) {
    std::vector<std::string> refs;
    // A commit id shorter than eight characters is shown whole.
    for (const report::Source& source : order.sources) refs.push_back(source.rev + " " + source.commit.substr(0, 8));
    out += "  refs: " + report::joined(refs, ", ") + "\n";
  }
  for (const Lesson& lesson : order.lessons) {
    out += "  " + right_aligned(std::to_string(lesson.rank), 3) + ". " + mark(entry(understanding, lesson.nid)) +
           " d" + std::to_string(lesson.depth) + " " + describe(lesson) + (lesson.required ? "" : "  (optional)") +
           "\n";
  }
  return out;
}

// Prints one lesson in full, with show as the limit on members listed per group; 0 lifts the
// limit.
std::string print_lesson(const Lesson& lesson, const LessonUnderstanding* understanding, std::uint64_t show) {
  std::string out = "lesson " + std::to_string(lesson.rank) + " " + mark(understanding) + "  " + describe(lesson) + "\n";
  if (!lesson.address.empty()) out += "  within: " + report::joined(lesson.address, "; ") + "\n";
  // Each share is rounded on its own, so the three need not add up to 100: three equal thirds
  // print as 33, 33 and 33.
  out += "  " + std::string(calculus::regime_name(lesson.regime)) + " regime; certifies " + percent(lesson.a) +
         "% of its pairs across groups, " + percent(lesson.o) + "% left open, " + percent(lesson.w) +
         "% for finer lessons\n";
  for (std::size_t g = 0; g < lesson.groups.size(); ++g) {
    const LessonGroup& group = lesson.groups[g];
    // Letters start over after Z, so the 27th group is A again.
    out += "  " + std::string(1, static_cast<char>('A' + g % 26)) + ". " + group.label;
    if (!group.cues.empty()) out += "   cues: " + report::joined(group.cues, ", ", 6);
    out += "\n";
    // The limit is compared before it is narrowed to size_t, so a huge value can't be cut short.
    // With show 3 and ten members, three are listed and the tail says 7 more.
    const std::size_t listed =
        show == 0 || show >= group.members.size() ? group.members.size() : static_cast<std::size_t>(show);
    for (std::size_t m = 0; m < listed; ++m) {
      const GroupMember& member = group.members[m];
      out += "       " + member.key;
      if (!member.revs.empty()) out += "  [" + report::joined(member.revs, ", ") + "]";
      if (!member.evidence.empty()) {
        std::vector<std::string> items;
        for (const Evidence& e : member.evidence) items.push_back("\"" + e.cue + "\" in " + e.channel);
        out += "  <- " + report::joined(items, ", ");
      }
      out += "\n";
    }
    if (listed < group.members.size()) {
      out += "       ... and " + std::to_string(group.members.size() - listed) + " more\n";
    }
  }
  if (lesson.open > 0) {
    out += "  " + std::to_string(lesson.open) +
           " pairs across groups are open: one side is undetermined, and the graph does not say\n";
  }
  if (understanding) {
    for (std::size_t i = 0; i < understanding->explanations.size(); ++i) {
      std::string text;
      // Indents the continuation lines of an explanation so they stay visibly inside their entry.
      for (char c : understanding->explanations[i]) {
        text.push_back(c);
        if (c == '\n') text += "    ";
      }
      out += "  explanation " + std::to_string(i + 1) + ": " + text + "\n";
    }
  }
  return out;
}

}  // namespace ruvo::reading
