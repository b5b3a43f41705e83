// The entities of a session with their words, and the timbre words of bar
// figures, from case files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/arrange/arrangement_file.h"
#include "studio/tags/entities.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "tag_fixture.h"

namespace sorvani::tags {
namespace {

// project: fixture lines (tag_fixture.h). entities: one line each, in
// graph order.
SORVANI_TEXT_CASES(TagEntities, "tests/studio/tags/cases/entities",
                   [](const sorvani::testing::TextCase& c) {
                     const TagFixture fixture = read_tag_fixture(c.text("project"));
                     std::string out;
                     for (const Entity& entity :
                          project_entities(fixture.session, fixture.arrangement)) {
                       out += entity_line(entity) + "\n";
                     }
                     return sorvani::testing::Outputs{{"entities", out}};
                   });

// runs: "<reference dB> | <bar> ; <bar> ..." a line, each bar "rms low mid
// high centroid width crest" (nothing after the bar sign: no bars). words:
// the timbre words of each run.
SORVANI_TEXT_CASES(TagTimbre, "tests/studio/tags/cases/timbre",
                   [](const sorvani::testing::TextCase& c) {
                     std::string out;
                     for (const std::string& line : c.lines("runs")) {
                       const std::vector<std::string> fields = split_fields(line);
                       std::vector<BarStats> bars;
                       std::string rest = fields.size() > 1 ? fields[1] : "";
                       while (!rest.empty()) {
                         const std::size_t semi = rest.find(" ; ");
                         bars.push_back(bar_from_figures(rest.substr(0, semi)));
                         rest = semi == std::string::npos ? "" : rest.substr(semi + 3);
                       }
                       std::string words;
                       for (const std::string& w : timbre_words(bars, std::stof(fields[0]))) {
                         words += (words.empty() ? "" : " ") + w;
                       }
                       out += words + "\n";
                     }
                     return sorvani::testing::Outputs{{"words", out}};
                   });

}  // namespace
}  // namespace sorvani::tags

namespace sorvani::tags {
namespace {

// A project's stored arrangement lends its bar figures to the entities; a
// project without one gets the entities without sound words.
TEST(TagEntitiesOfProject, TakeTheStoredArrangement) {
  sorvani::testing::TempFolder project;
  const TagFixture fixture = read_tag_fixture(
      "song_bars | 2\n"
      "section | a | Drop | drop | 0 | 2\n"
      "reference | -10 0.8 0.1 0.1 80 0.01 8\n"
      "reference | -10 0.8 0.1 0.1 80 0.01 8\n");
  const auto words_of_section = [&] {
    return project_entities_in(project.path(), fixture.session).at(0).words;
  };
  EXPECT_EQ(words_of_section(),
            (std::vector<std::string>{"section", "drop", "drumless", "bassless", "first", "last"}));
  ASSERT_TRUE(arrange::save_arrangement(project.path(), fixture.arrangement).ok());
  EXPECT_EQ(words_of_section(),
            (std::vector<std::string>{"section", "drop", "drumless", "bassless", "first", "last",
                                      "sub", "low", "sustained", "mono", "loud"}));
}

}  // namespace
}  // namespace sorvani::tags
