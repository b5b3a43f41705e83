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

// The name goes into the JSON unescaped, so a quote or backslash in it would break the text.
// Regions and hits are left out, and a file without them must still load.
std::string notes_text(const std::string& name) {
  return R"({"name":")" + name +
         R"(","original":"a.wav","seconds":1.5,"sample_rate":48000,"channels":2})";
}

TEST(ExampleNotes, LoadsOneExampleBySlug) {
  TempFolder project;
  write_text(project / "examples" / "kick.notes.json", notes_text("Kick"));
  // JSON cut off after the key, so the file exists but can't be parsed.
  write_text(project / "examples" / "broken.notes.json", "{\"name\":");
  // Sits one level above the examples folder, exactly where the slug "../secret" would lead. The
  // refusal below therefore can't come from a file that isn't there.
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
  // Well-formed JSON, but an array where the notes are an object.
  write_text(dir / "broken.notes.json", "[]");
  // The byte 0xFF occurs nowhere in valid UTF-8, so this name can't become a text slug.
  write_text(dir / "bad\xff.notes.json", notes_text("Not UTF-8"));
  // A plain blocking open of a pipe for reading waits until a writer comes, so the listing has to
  // pass this entry without getting stuck on it.
  sorvani::testing::Fifo fifo(dir / "pipe.notes.json");

  std::vector<std::string> slugs;
  for (const auto& entry : read_example_notes(project.path())) slugs.push_back(entry.slug);
  std::sort(slugs.begin(), slugs.end());  // the listing's order is the system's
  EXPECT_EQ(slugs, (std::vector<std::string>{"", "kick", "snare"}));
  EXPECT_FALSE(fifo.had_to_release());

  // A project without an examples folder gives an empty list.
  TempFolder empty;
  EXPECT_TRUE(read_example_notes(empty.path()).empty());
}

TEST(ExampleNotes, SlugsNameFilesOnly) {
  for (const char* good : {"kick-01_a", "Kick01", "K", "_"}) EXPECT_TRUE(is_valid_slug(good)) << good;
  // The bytes C3 A9 are a valid UTF-8 letter, refused all the same.
  for (const char* bad : {"", "kick.wav", "kick 01", "kick\xc3\xa9", "..", "a/b", "a\\b"}) {
    EXPECT_FALSE(is_valid_slug(bad)) << bad;
  }
}

TEST(ExampleNotes, HitSpansKeepOneLabelInsideTheWindow) {
  const std::vector<Hit> hits = {{1.0, "kick", true}, {2.0, "kick", false}, {1.5, "Kick", false},
                                 {0.5, "kick", false}};
  using Spans = std::vector<std::pair<double, double>>;
  // The window takes its start but not its end: 1.0 is in, 2.0 is out. "Kick" at 1.5 falls inside
  // but differs in case, and 0.5 comes too early.
  EXPECT_EQ(hit_spans(hits, "kick", std::pair{1.0, 2.0}), (Spans{{1.0, 1.12}}));
  // With no window each exact "kick" gives a span of 0.12 s from its time, suggested or not, in
  // the order of the hits rather than of time.
  EXPECT_EQ(hit_spans(hits, "kick", std::nullopt), (Spans{{1.0, 1.12}, {2.0, 2.12}, {0.5, 0.62}}));
  EXPECT_TRUE(hit_spans(hits, "snare", std::nullopt).empty());
}

TEST(ExampleNotes, ANotesSaveReplacesTheFileWholeAndLeavesNoTemporary) {
  TempFolder project;
  write_text(project / "examples" / "kick.notes.json", notes_text("Kick"));
  auto saved = update_example_notes(project.path(), "kick", [](Notes& notes) {
    notes.hits = {{0.5, "kick", true}};
  });
  ASSERT_TRUE(saved.has_value() && *saved);
  auto loaded = load_example_notes(project.path(), "kick");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->notes.hits.size(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(project / "examples")) {
    names.push_back(entry.path().filename().string());
  }
  // Comparing the whole folder listing also catches a leftover temporary under whatever name.
  EXPECT_EQ(names, std::vector<std::string>{"kick.notes.json"});
  EXPECT_FALSE(update_example_notes(project.path(), "missing", [](Notes&) {}).has_value());
}

}  // namespace
}  // namespace sorvani::examples
