// Phrase resolution from tables of phrases over small projects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/tags/resolve.h"
#include "support/text_cases.h"
#include "tag_fixture.h"

namespace sorvani::tags {
namespace {

// "start=64 end=80 tracks=a,b entities=x,y", any part left out.
Pointer pointer_from_spec(std::string_view spec) {
  Pointer pointer;
  for (const std::string& part : split_spaces(spec)) {
    const std::size_t eq = part.find('=');
    const std::string key = part.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
    std::vector<std::string> list;
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      if (comma > at) list.push_back(value.substr(at, comma - at));
      at = comma + 1;
    }
    if (key == "start") pointer.start = std::stod(value);
    if (key == "end") pointer.end = std::stod(value);
    if (key == "tracks") pointer.tracks = list;
    if (key == "entities") pointer.entities = list;
  }
  return pointer;
}

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : " ") + id;
  return out;
}

// "<state>: <class>" or "contested: [..] [..]", then each invoked probe
// with how many entities it reached.
std::string determination_line(const Determination& d) {
  std::string out = d.state;
  if (d.state == "convergent") out += ": " + joined_ids(d.class_ids);
  if (d.state == "contested") {
    out += ":";
    for (const auto& ids : d.classes) out += " [" + joined_ids(ids) + "]";
  }
  std::string probes;
  for (const Probe& probe : d.probes) {
    if (probe.invoked) probes += (probes.empty() ? "" : ", ") + probe.name + " " + std::to_string(probe.reached.size());
  }
  return out + " (" + probes + ")";
}

// project: fixture lines (tag_fixture.h). phrases: one a line, optionally
// followed by " | pointer <spec>", " | guess <ids>" and " | probes" (which
// lists what each invoked probe reached, in its order). resolved: for each,
// "<phrase> => <outcome>".
SORVANI_TEXT_CASES(TagResolve, "tests/studio/tags/cases/resolve",
                   [](const sorvani::testing::TextCase& c) {
                     const TagFixture fixture = read_tag_fixture(c.text("project"));
                     const Graph graph = tag_fixture_graph(fixture);
                     std::string out;
                     for (const std::string& line : c.lines("phrases")) {
                       const std::vector<std::string> fields = split_fields(line);
                       Pointer pointer;
                       std::vector<std::string> guess;
                       bool show_probes = false;
                       for (std::size_t i = 1; i < fields.size(); ++i) {
                         if (fields[i] == "probes") show_probes = true;
                         if (fields[i].starts_with("pointer")) pointer = pointer_from_spec(fields[i].substr(7));
                         if (fields[i].starts_with("guess")) guess = split_spaces(fields[i].substr(5));
                       }
                       const Determination d = resolve_phrase(graph, fixture.session, fields[0], pointer, guess);
                       EXPECT_EQ(d.probes.size(), 4u);
                       out += line + " => " + determination_line(d) + "\n";
                       for (const Probe& probe : d.probes) {
                         if (show_probes && probe.invoked) out += "  " + probe.name + ": " + joined_ids(probe.reached) + "\n";
                       }
                     }
                     return sorvani::testing::Outputs{{"resolved", out}};
                   });

// The probes in full for one phrase: the contested classes are cut to 8.
TEST(TagResolveProbes, ContestedClassesKeepTheFirstEightOfEachProbe) {
  TagFixture fixture = read_tag_fixture(
      "section | d | Drop | drop | 32 | 40\n"
      "track | lead | Lead | synth | music\n");
  for (int bar = 0; bar < 12; ++bar) {
    fixture.session.tracks[0].clips.push_back(
        Clip{static_cast<std::uint64_t>(bar) * 96000, 0, 96000});
  }
  const Graph graph = tag_fixture_graph(fixture);
  Pointer pointer;
  pointer.start = 0.0;
  pointer.end = 23.0;  // bars 0 to 11
  const Determination d = resolve_phrase(graph, fixture.session, "the drop", pointer, {});
  ASSERT_EQ(d.state, "contested");
  ASSERT_EQ(d.classes.size(), 2u);
  EXPECT_EQ(d.probes[0].reached.size(), 12u);
  EXPECT_EQ(d.classes[0], std::vector<std::string>(d.probes[0].reached.begin(),
                                                   d.probes[0].reached.begin() + 8));
  EXPECT_EQ(d.classes[1], std::vector<std::string>{"section:d"});
  EXPECT_TRUE(d.class_ids.empty());
  EXPECT_TRUE(d.deposited.empty());
}

}  // namespace
}  // namespace sorvani::tags
