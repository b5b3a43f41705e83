// The reading order of a hand-made report: which lessons, in what order,
// required or not at a reader's theta, and where each triple is taught.

#include <gtest/gtest.h>

#include "reading/reading.h"

namespace {

using ruvo::reading::build_reading_order;
using ruvo::reading::Lesson;
using ruvo::reading::ReadingOrder;
using ruvo::report::FacetOut;
using ruvo::report::NodeOut;
using ruvo::report::Regime;
using ruvo::report::Report;

NodeOut node(std::string nid, std::optional<std::string> parent, std::uint64_t depth,
             std::vector<std::string> members, std::optional<std::string> facet, std::vector<std::string> children,
             std::uint64_t cross_cert, double a, double w, double target, Regime regime) {
  NodeOut n;
  n.nid = std::move(nid);
  n.parent = std::move(parent);
  n.depth = depth;
  n.members = std::move(members);
  n.facet = std::move(facet);
  n.children = std::move(children);
  n.cross_cert = cross_cert;
  n.a = a;
  n.w = w;
  n.target = target;
  n.regime = regime;
  return n;
}

// Six entities: the root splits them by kind into {a, b, c} (audio),
// {d, e} (midi) and {f} (undetermined); {a, b, c} splits again by tempo
// into {a} (fast), {b, c} (slow), and {d, e} stays a cell.
Report sample() {
  Report r;
  // The theta used when build_reading_order gets no second argument.
  r.params.theta = 0.9;
  r.target = "/songs";
  r.value = 0.5;
  for (const char* key : {"a", "b", "c", "d", "e", "f"}) {
    ruvo::report::EntityOut entity;
    entity.key = key;
    entity.snippet = "text of " + std::string(key);
    r.entities.push_back(entity);
  }
  r.entities[0].revs = {"main"};
  FacetOut kind;
  kind.id = "f1";
  kind.property = "kind";
  kind.values = {{.id = "f1v0", .vid = "v-audio", .name = "audio", .cues = {"wav", "audio"}},
                 {.id = "f1v1", .vid = "v-midi", .name = "midi", .cues = {"midi"}}};
  // One entry per entity in report order: 1 stands for audio, 2 for midi, and 0 for f, which shows
  // neither value.
  kind.sets = {1, 1, 1, 2, 2, 0};
  FacetOut tempo;
  tempo.id = "f2";
  tempo.property = "tempo";
  tempo.values = {{.id = "f2v0", .vid = "v-fast", .name = "fast", .cues = {"fast"}},
                  {.id = "f2v1", .vid = "v-slow", .name = "slow", .cues = {"slow"}}};
  // Only a, b and c are split by tempo; the entities outside that node carry 0.
  tempo.sets = {1, 2, 2, 0, 0, 0};
  r.facets = {kind, tempo};
  // t0 stands last though its id sorts first and its entity b comes early, so neither report order
  // nor id order can pass for the order the lessons need.
  r.triples = {{"t1", "v-audio", "a", "f1", "audio", "f1v0", "head", "wav"},
               {"t2", "v-midi", "d", "f1", "midi", "f1v1", "body", "midi"},
               {"t3", "v-fast", "a", "f2", "fast", "f2v0", "head", "fast"},
               {"t4", "v-slow", "b", "f2", "slow", "f2v1", "body", "slow"},
               {"t0", "v-audio", "b", "f1", "audio", "f1v0", "body", "audio"}};
  // The root's numbers follow from its 15 pairs. Audio against midi certifies 3 * 2 = 6, so a is 6
  // / 15 = 0.4; the 3 + 1 pairs left inside audio and midi give w = 4 / 15, about 0.27. Since 0.4
  // + 0.27 stays below 0.9, the root is infeasible and its children get target 1. In naudio, 2 of
  // 3 pairs are certified (0.67) and one remains (0.33), which just reaches that target.
  r.tree.nodes = {
      node("nroot", std::nullopt, 0, {"a", "b", "c", "d", "e", "f"}, "f1", {"naudio", "nmidi", "nf"}, 6, 0.4, 0.27,
           0.9, Regime::Infeasible),
      node("naudio", "nroot", 1, {"a", "b", "c"}, "f2", {"na", "nbc"}, 2, 0.67, 0.33, 1.0, Regime::Feasible),
      node("nmidi", "nroot", 1, {"d", "e"}, std::nullopt, {}, 0, 0, 0, 1.0, Regime::Leaf),
      node("nf", "nroot", 1, {"f"}, std::nullopt, {}, 0, 0, 0, 1.0, Regime::Leaf),
      node("na", "naudio", 2, {"a"}, std::nullopt, {}, 0, 0, 0, 1.0, Regime::Leaf),
      node("nbc", "naudio", 2, {"b", "c"}, std::nullopt, {}, 0, 0, 0, 1.0, Regime::Leaf),
  };
  return r;
}

std::vector<std::string> nids(const ReadingOrder& order) {
  std::vector<std::string> out;
  for (const Lesson& lesson : order.lessons) out.push_back(lesson.nid);
  return out;
}

// The cells na and nf hold one entity each and get no lesson. nbc and nmidi both hold two, and nbc
// comes first although nmidi is higher in the tree and earlier in the node list.
TEST(RuvoReadingOrder, SplitsCoarseToFineThenCellsLargestFirst) {
  const ReadingOrder order = build_reading_order(sample());
  EXPECT_EQ(nids(order), (std::vector<std::string>{"nroot", "naudio", "nbc", "nmidi"}));
  // Ranks start at 1, one above the index.
  for (std::size_t i = 0; i < order.lessons.size(); ++i) EXPECT_EQ(order.lessons[i].rank, i + 1);
  EXPECT_EQ(order.theta, 0.9);
}

// The root's groups hold 3, 2 and 1 entities. Its triples are those of its own facet: t1 for a, t0
// for b and t2 for d, while t3 and t4 belong to the tempo split and are left out.
TEST(RuvoReadingOrder, GroupsDeterminedFirstThenLargerWithTheirLabels) {
  const ReadingOrder order = build_reading_order(sample());
  const Lesson& root = order.lessons[0];
  ASSERT_EQ(root.groups.size(), 3u);
  EXPECT_EQ(root.groups[0].label, "audio");
  EXPECT_EQ(root.groups[0].cues, (std::vector<std::string>{"wav", "audio"}));
  EXPECT_EQ(root.groups[1].label, "midi");
  EXPECT_EQ(root.groups[2].label, "undetermined");
  EXPECT_FALSE(root.groups[2].determined);
  EXPECT_TRUE(root.checkable);
  EXPECT_TRUE(root.required);
  EXPECT_EQ(root.groups[0].members[0].revs, (std::vector<std::string>{"main"}));
  EXPECT_EQ(root.groups[0].members[0].snippet, "text of a");
  // The lesson's triples follow the sorted groups and their members.
  EXPECT_EQ(root.triples, (std::vector<std::string>{"t1", "t0", "t2"}));
}

TEST(RuvoReadingOrder, AddressNamesTheAncestorSplits) {
  const ReadingOrder order = build_reading_order(sample());
  EXPECT_TRUE(order.lessons[0].address.empty());
  // naudio itself splits by tempo, but its address stops at the value that led to it from the
  // root.
  EXPECT_EQ(order.lessons[1].address, (std::vector<std::string>{"kind = audio"}));
  EXPECT_EQ(order.lessons[2].address, (std::vector<std::string>{"kind = audio", "tempo = slow"}));
  EXPECT_EQ(order.lessons[3].address, (std::vector<std::string>{"kind = midi"}));
}

TEST(RuvoReadingOrder, ACellLessonHasOneIndiscernibleGroup) {
  const ReadingOrder order = build_reading_order(sample());
  const Lesson& cell = order.lessons[3];
  EXPECT_EQ(cell.kind, "cell");
  ASSERT_EQ(cell.groups.size(), 1u);
  EXPECT_EQ(cell.groups[0].label, "indiscernible");
  EXPECT_EQ(cell.groups[0].members.size(), 2u);
  EXPECT_FALSE(cell.required);
  EXPECT_FALSE(cell.facet.has_value());
  // The node nmidi carries w 0 in the report, so a cell's lesson does not copy it: its one pair is
  // wholly undecided, hence 1.
  EXPECT_EQ(cell.w, 1.0);
}

TEST(RuvoReadingOrder, TriplesTakeTheRankOfTheFirstLessonShowingThem) {
  Report report = sample();
  // The entity zz is in no node, so no lesson can show this triple. It gets the rank after the
  // last lesson, 4 + 1 = 5, and no lesson id.
  report.triples.push_back({"t9", "v-x", "zz", "f1", "x", "f1v9", "head", "x"});
  const ReadingOrder order = build_reading_order(report);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& t : order.triples) got.emplace_back(t.tid, t.rank);
  // Rank, then entity: a's and b's kind (1), d's kind (1), a's and b's tempo (2); the stranger last.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                     {"t1", 1}, {"t0", 1}, {"t2", 1}, {"t3", 2}, {"t4", 2}, {"t9", 5}}));
  EXPECT_FALSE(order.triples.back().lesson.has_value());
  EXPECT_EQ(order.triples.front().lesson, "nroot");
}

TEST(RuvoReadingOrder, AReaderThetaRetargetsEveryNode) {
  struct Row {
    double theta;
    Regime root;
    Regime audio;
    bool audio_required;
  };
  // Root: a 0.4, w 0.27. theta 0 is satisfied at once and makes every finer
  // lesson optional; 0.5 is feasible, passing (0.5 - 0.4) / 0.27 down;
  // 0.9 is out of reach, so the children must certify everything.
  const Row rows[] = {{0.0, Regime::Satisfied, Regime::Satisfied, false},
                      {0.5, Regime::Feasible, Regime::Satisfied, true},
                      {0.9, Regime::Infeasible, Regime::Feasible, true}};
  // At 0.5 the audio node receives (0.5 - 0.4) / 0.27, about 0.37, which its own a of 0.67 already
  // meets: it is satisfied and yet required, because the root needs that share. At 0 the root asks
  // nothing of it. At 0.9 it must reach 1, and 0.67 + 0.33 does.
  for (const Row& row : rows) {
    const ReadingOrder order = build_reading_order(sample(), row.theta);
    EXPECT_EQ(order.theta, row.theta);
    EXPECT_EQ(order.lessons[0].regime, row.root) << row.theta;
    EXPECT_EQ(order.lessons[1].regime, row.audio) << row.theta;
    EXPECT_EQ(order.lessons[1].required, row.audio_required) << row.theta;
  }
  // Compared with a tolerance because the quotient is computed in floating point.
  EXPECT_NEAR(build_reading_order(sample(), 0.5).lessons[1].target, 0.1 / 0.27, 1e-12);
}

// Compared as bytes, "n10" comes before "n9", since '1' is less than '9'; reading the digits as
// numbers would turn the two around.
TEST(RuvoReadingOrder, EqualSplitsOrderByNidBytes) {
  Report report = sample();
  report.tree.nodes[1].nid = "n10";
  report.tree.nodes[0].children[0] = "n10";
  // The children must follow the rename, or their parent would name a node that no longer exists.
  for (NodeOut& n : report.tree.nodes) {
    if (n.parent == "naudio") n.parent = "n10";
  }
  // A copy taken after the rename has the same depth, members and numbers, which leaves only the
  // nid to decide. Its children are cleared so that na and nbc keep a single parent.
  NodeOut twin = report.tree.nodes[1];
  twin.nid = "n9";
  twin.children = {};
  report.tree.nodes.push_back(twin);
  const ReadingOrder order = build_reading_order(report);
  EXPECT_EQ(order.lessons[1].nid, "n10");
  EXPECT_EQ(order.lessons[2].nid, "n9");
}

// With no lessons, the rank after the last one is 1, by the same rule that gave the unplaced
// triple its 5.
TEST(RuvoReadingOrder, NoTreeMeansNoLessonsAndRankOne) {
  Report report = sample();
  report.tree.nodes.clear();
  const ReadingOrder order = build_reading_order(report);
  EXPECT_TRUE(order.lessons.empty());
  for (const auto& t : order.triples) EXPECT_EQ(t.rank, 1u);
}

// Lines that are not JSON, are empty or have a lesson that is not a string are skipped without
// failing the rest. The input also mixes line endings and ends without one, and the explanation in
// that last line must still count.
TEST(RuvoUnderstanding, LinesForTheReaderMarkTheirLessons) {
  const std::string text =
      "{\"receiver\": \"ana\", \"lesson\": \"n1\", \"kind\": \"understood\"}\n"
      "{\"receiver\": \"bo\", \"lesson\": \"n2\", \"kind\": \"understood\"}\r\n"
      "not json\n"
      "\n"
      "{\"receiver\": \"ana\", \"lesson\": 7, \"kind\": \"understood\"}\n"
      "{\"lesson\": \"n3\", \"kind\": \"contested\"}\n"
      "{\"receiver\": \"ana\", \"lesson\": \"n1\", \"kind\": \"explain\", \"text\": \"first\"}\n"
      "{\"receiver\": \"ana\", \"lesson\": \"n1\", \"kind\": \"explain\"}\n"
      "{\"receiver\": \"ana\", \"lesson\": \"n1\", \"kind\": \"explain\", \"text\": \"second\"}";
  // For ana only n1 remains: n2 is marked by bo, and the n3 line names no receiver. Her two
  // explanations keep the order of the lines, and the one without text adds nothing.
  const auto ana = ruvo::reading::parse_understanding(text, std::string("ana"));
  ASSERT_EQ(ana.size(), 1u);
  EXPECT_TRUE(ana.at("n1").understood);
  EXPECT_EQ(ana.at("n1").explanations, (std::vector<std::string>{"first", "second"}));
  // Without a reader every usable line counts, including the one with no receiver, which gives n1,
  // n2 and n3.
  const auto everyone = ruvo::reading::parse_understanding(text, std::nullopt);
  EXPECT_EQ(everyone.size(), 3u);
  EXPECT_TRUE(everyone.at("n2").understood);
  EXPECT_TRUE(everyone.at("n3").contested);
  // A file that does not exist reads as no marks, not as an error.
  EXPECT_TRUE(ruvo::reading::load_understanding("/nonexistent/understanding.jsonl", std::nullopt).empty());
}

}  // namespace
