// An upload stored as an example: its claim on a slug, what a kill part way
// leaves, and the sweep of what it left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "daw/examples/service.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::examples {
namespace {

using sorvani::testing::TempFolder;
using sorvani::testing::write_text;
namespace stdfs = std::filesystem;

// Every name in the examples folder and its cache, hidden ones too.
std::set<std::string> example_files(const stdfs::path& project) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : stdfs::recursive_directory_iterator(examples_folder(project), ignored)) {
    if (!entry.is_directory()) names.insert(entry.path().lexically_relative(examples_folder(project)).string());
  }
  return names;
}

std::set<std::string> slugs_listed(const stdfs::path& project) {
  std::set<std::string> slugs;
  for (const ExampleEntry& entry : list_examples(project)) slugs.insert(entry.slug);
  return slugs;
}

stdfs::path spooled_body(const stdfs::path& dir, const std::string& name, const char* seconds) {
  const stdfs::path body = dir / name;
  EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", body.string(),
                                     "synth", seconds, "pinknoise", "vol", "0.3"}));
  return body;
}

// An upload killed at whatever point once it began leaves nothing the list
// or the next upload of the same name trips on: the list shows the example
// only when its notes were written, the next upload takes the slug the
// list leaves free, and the sweep then finds only the files of listed
// examples.
TEST(ExampleUpload, AKilledUploadLeavesNoSlugTakenAndNothingThatTrips) {
  TempFolder project, spool;
  const stdfs::path body = spooled_body(spool.path(), "body.wav", "120");
  stdfs::create_directories(examples_folder(project.path()) / ".decoded");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)store_uploaded_example(project.path(), "Kick.wav", body);
    ::_exit(0);
  }
  // Killed as soon as the upload shows it began: its claim, or its stored
  // audio (an upload that claims some other way).
  const auto began = [&] {
    for (const auto& entry : stdfs::directory_iterator(examples_folder(project.path()))) {
      if (entry.path().filename() != ".decoded") return true;
    }
    return false;
  };
  for (int i = 0; i < 20000 && !began(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  const std::set<std::string> listed = slugs_listed(project.path());
  const bool finished = listed.contains("kick");
  const Result<ExampleEntry> again =
      store_uploaded_example(project.path(), "Kick.wav", spooled_body(spool.path(), "again.wav", "1"));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->slug, finished ? "kick-2" : "kick") << "the name stayed taken";

  (void)sweep_interrupted_uploads(project.path());
  std::set<std::string> expected;
  for (const ExampleEntry& entry : list_examples(project.path())) {
    expected.insert(entry.slug + ".notes.json");
    expected.insert(entry.notes.original);
    expected.insert(".decoded/" + entry.slug + ".wav");
  }
  EXPECT_EQ(example_files(project.path()), expected);
}

// What killed uploads left is swept: an unheld claim with the audio and
// cache it names, an older studio's empty notes file, temporary files of
// gone processes. Examples, a running upload's claim and the producer's own
// files stay.
TEST(ExampleUpload, TheSweepRemovesOnlyWhatKilledUploadsLeft) {
  TempFolder project;
  const stdfs::path examples = examples_folder(project.path());
  const auto plant = [&](const std::string& name, const std::string& text = "x") {
    write_text(examples / name, text);
  };
  plant("kept.notes.json", R"({"name":"k","original":"kept.wav","seconds":1,"sample_rate":44100,"channels":2,"regions":[],"hits":[]})");
  plant("kept.wav");
  plant(".decoded/kept.wav");
  plant(".killed.upload", "killed.mp3");  // no notes: a killed upload
  plant("killed.mp3");
  plant(".decoded/killed.wav");
  plant("old.notes.json", "");  // an older studio's claim
  plant(".decoded/old.wav");
  plant(".done.upload", "done.wav");  // its notes were written: only the claim goes
  plant("done.notes.json", R"({"name":"d","original":"done.wav","seconds":1,"sample_rate":44100,"channels":2,"regions":[],"hits":[]})");
  plant("done.wav");
  plant(".odd.upload", "../../outside.wav");  // names no stored audio
  plant(".decoded/.kept.wav.tmp-999999999-1-0000abcd");
  plant("mine.wav");  // the producer's, no claim names it
  plant(".running.upload", "running.wav");
  plant("running.wav");
  write_text(project / "outside.wav", "outside");
  Result<fs::FileLock> running = fs::try_lock_file(examples / ".running.upload");
  ASSERT_TRUE(running);

  (void)sweep_interrupted_uploads(project.path());
  EXPECT_EQ(example_files(project.path()),
            (std::set<std::string>{"kept.notes.json", "kept.wav", ".decoded/kept.wav", "done.notes.json",
                                   "done.wav", "mine.wav", ".running.upload", "running.wav"}));
  EXPECT_EQ(sorvani::testing::read_text(project / "outside.wav"), "outside");
  EXPECT_EQ(slugs_listed(project.path()), (std::set<std::string>{"done", "kept"}));
}

}  // namespace
}  // namespace sorvani::examples
