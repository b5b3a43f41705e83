// The corpus documents and keys of single entities as case files, and the
// corpus a build writes on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "records/tag_graph.h"
#include "studio/tags/corpus.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::tags {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// "name start end" a line; the name may hold spaces.
std::vector<Section> corpus_case_sections(const TextCase& c) {
  std::vector<Section> sections;
  for (const std::string& line : c.lines("sections")) {
    if (line.empty()) continue;
    const std::size_t last = line.rfind(' ');
    const std::size_t middle = line.rfind(' ', last - 1);
    Section section;
    section.name = line.substr(0, middle);
    section.start_bar = static_cast<std::uint32_t>(std::stoul(line.substr(middle + 1, last - middle - 1)));
    section.end_bar = static_cast<std::uint32_t>(std::stoul(line.substr(last + 1)));
    sections.push_back(section);
  }
  return sections;
}

Entity corpus_case_entity(const TextCase& c) {
  auto entity = json::read_json_text<Entity>(c.text("entity"));
  EXPECT_TRUE(entity.ok()) << entity.error().message;
  return entity.ok() ? std::move(entity).value() : Entity{};
}

SORVANI_TEXT_CASES(TagCorpusDocuments, "tests/studio/tags/tag_build/cases/documents",
                   [](const TextCase& c) {
                     const Entity entity = corpus_case_entity(c);
                     return Outputs{{"key", corpus_key(entity.id) + "\n"},
                                    {"document", entity_document(entity, corpus_case_sections(c))}};
                   });

Entity corpus_entity(std::string id) {
  Entity entity;
  entity.id = std::move(id);
  entity.kind = "track";
  entity.label = entity.id;
  entity.end_bar = 1;
  entity.words = {"w"};
  return entity;
}

TEST(TagCorpus, ARebuildLeavesOnlyTheDocumentsOfItsOwnEntitiesAndTheLaterOfTwoWithOneKey) {
  sorvani::testing::TempFolder tags;
  const std::filesystem::path corpus = tags.path() / "corpus";
  std::filesystem::create_directories(corpus / "clip");
  sorvani::testing::write_text(corpus / "clip" / "old@3.md", "left from the last build");

  Entity first = corpus_entity("track:a/b");
  Entity second = corpus_entity("track:a:b");  // the same key, a_b.md
  second.label = "Second";
  const CorpusKeys keys = write_corpus(tags.path(), {first, second, corpus_entity("bus:x")}, {});

  EXPECT_FALSE(std::filesystem::exists(corpus / "clip"));
  EXPECT_EQ(keys, (CorpusKeys{{"bus/x.md", "bus:x"}, {"track/a_b.md", "track:a:b"}}));
  EXPECT_EQ(sorvani::testing::read_text(corpus / "track" / "a_b.md").substr(0, 9), "# Second\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(corpus / "bus" / "x.md"));
}

TEST(TagCorpus, NoEntityIdWritesOutsideTheCorpusFolder) {
  sorvani::testing::TempFolder root;
  const std::filesystem::path tags = root.path() / "p" / ".sorvani" / "tags";
  const std::vector<std::string> ids = {"../x:y", "..:..", ":/etc/z", "a:../../q", "./:.", "other",
                                        "..\\..:z"};
  std::vector<Entity> entities;
  for (const std::string& id : ids) entities.push_back(corpus_entity(id));
  const CorpusKeys keys = write_corpus(tags, entities, {});
  ASSERT_EQ(keys.size(), ids.size());
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::filesystem::path relative = entry.path().lexically_relative(tags / "corpus");
    EXPECT_EQ(std::distance(relative.begin(), relative.end()), 2) << relative;
    EXPECT_NE(relative.begin()->string(), "..") << relative;
  }
  EXPECT_EQ(files, ids.size());
}

}  // namespace
}  // namespace sorvani::tags
