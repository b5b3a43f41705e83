// The reference master's analysis and its cache in the project.

#include <gtest/gtest.h>

#include <string>

#include "daw/render/reference.h"
#include "render_fixture.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::render::test {
namespace {

namespace stdfs = std::filesystem;

Reference reference_of(const stdfs::path& file) {
  Reference reference;
  reference.name = file.filename().string();
  reference.file = file.string();
  reference.frames = 2 * kRate;
  reference.channels = 2;
  reference.sample_rate = kRate;
  return reference;
}

// Counts direct entries only, subfolders as one each. The iterator throws when the folder does not
// exist, so the cache must have been written first.
std::size_t files_in(const stdfs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator(folder)) ++count;
  return count;
}

TEST(ReferenceAnalysis, ACacheThatDoesNotReadIsMovedAsideAndRebuilt) {
  testing::TempFolder dir;
  const Reference reference = reference_of(make_stem(dir, "ref", 2.0, 2, {"pinknoise", "vol", "0.3"}));
  const stdfs::path project = dir / "project";
  auto first = analyse_reference(project, reference, 120.0);
  ASSERT_TRUE(first) << first.error().message;
  const std::string measured = testing::read_text(reference_measurements_file(project));
  ASSERT_FALSE(measured.empty());
  ASSERT_TRUE(stdfs::exists(reference_frames_file(project)));

  // The JSON stops inside a literal, so the file is there but cannot be parsed.
  testing::write_text(reference_measurements_file(project), "{\"file\": tru");
  // Counted after the damage, so the broken file is already included. Rebuilding puts a new file
  // in its place, and the one moved aside makes the count exactly one higher.
  const std::size_t before = files_in(project / ".cache");
  auto again = analyse_reference(project, reference, 120.0);
  ASSERT_TRUE(again) << again.error().message;
  // Comparing the whole text relies on a second measurement of the same stem giving identical
  // output.
  EXPECT_EQ(testing::read_text(reference_measurements_file(project)), measured);
  EXPECT_EQ(files_in(project / ".cache"), before + 1) << "the unreadable cache is kept aside";
}

// Nothing is cached for a reference that cannot be measured.
TEST(ReferenceAnalysis, AMissingOrUnreadableFileFailsAndCachesNothing) {
  testing::TempFolder dir;
  testing::write_text(dir / "notes.wav", "not audio at all");
  // Both passes share one project folder, so a cache file left by the first would also show up in
  // the second.
  for (const char* name : {"notes.wav", "missing.wav"}) {
    SCOPED_TRACE(name);
    auto analysed = analyse_reference(dir / "project", reference_of(dir / name), 120.0);
    EXPECT_FALSE(analysed);
    EXPECT_FALSE(stdfs::exists(reference_frames_file(dir / "project")));
    EXPECT_FALSE(stdfs::exists(reference_measurements_file(dir / "project")));
  }
  auto missing = analyse_reference(dir / "project", reference_of(dir / "missing.wav"), 120.0);
  ASSERT_FALSE(missing);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test: the message must open with the file's path.
  EXPECT_EQ(missing.error().message.rfind((dir / "missing.wav").string() + ": ", 0), 0u)
      << missing.error().message;
}

}  // namespace
}  // namespace sorvani::render::test
