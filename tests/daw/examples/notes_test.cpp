// The notes files of a project's sound examples.

#include "daw/examples/notes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::examples {
namespace {

using sorvani::testing::TempFolder;
using sorvani::testing::write_text;

std::string notes_text(const std::string& name) {
  return R"({"name":")" + name +
         R"(","original":"a.wav","seconds":1.5,"sample_rate":48000,"channels":2})";
}

TEST(ExampleNotes, LoadsOneExampleBySlug) {
  TempFolder project;
  write_text(project / "examples" / "kick.notes.json", notes_text("Kick"));
  write_text(project / "examples" / "broken.notes.json", "{\"name\":");
  write_text(project / "secret.notes.json", notes_text("Outside"));

  auto kick = load_example_notes(project.path(), "kick");
  ASSERT_TRUE(kick.has_value());
  EXPECT_EQ(kick->slug, "kick");
  EXPECT_EQ(kick->notes.name, "Kick");
  EXPECT_EQ(kick->notes.sample_rate, 48000u);
  EXPECT_TRUE(kick->notes.regions.empty());

  EXPECT_FALSE(load_example_notes(project.path(), "missing").has_value());
  EXPECT_FALSE(load_example_notes(project.path(), "broken").has_value());
  EXPECT_FALSE(load_example_notes(project.path(), "../secret").has_value());
  EXPECT_FALSE(load_example_notes(project.path() / "nowhere", "kick").has_value());
}

TEST(ExampleNotes, ListsTheExamplesThatHaveReadableNotes) {
  TempFolder project;
  const auto dir = project / "examples";
  write_text(dir / "kick.notes.json", notes_text("Kick"));
  write_text(dir / "snare.notes.json", notes_text("Snare"));
  write_text(dir / ".notes.json", notes_text("No slug"));
  write_text(dir / "kick.wav", "RIFF");
  write_text(dir / "notes.json", notes_text("Not an example's"));
  write_text(dir / "loop.NOTES.json", notes_text("Wrong case"));
  write_text(dir / "broken.notes.json", "[]");
  write_text(dir / "bad\xff.notes.json", notes_text("Not UTF-8"));
  sorvani::testing::Fifo fifo(dir / "pipe.notes.json");

  std::vector<std::string> slugs;
  for (const auto& entry : read_example_notes(project.path())) slugs.push_back(entry.slug);
  std::sort(slugs.begin(), slugs.end());  // the listing's order is the system's
  EXPECT_EQ(slugs, (std::vector<std::string>{"", "kick", "snare"}));
  EXPECT_FALSE(fifo.had_to_release());

  TempFolder empty;
  EXPECT_TRUE(read_example_notes(empty.path()).empty());
}

}  // namespace
}  // namespace sorvani::examples
