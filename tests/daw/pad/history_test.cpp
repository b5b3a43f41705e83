/*
 * Checks the log of prints kept with a project and the undo that walks it backwards. The tests
 * append made-up entries or print through the fixture, then call undo, which takes the last entry,
 * puts the track back to the state stored there and drops the entry. Log and session have to move
 * together: where an undo or a save is refused, the tests expect the log to stay as it was.
 */
#include "daw/pad/history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs/fs.h"
#include "daw/pad/print.h"
#include "pad_fixture.h"
#include "support/files.h"

namespace sorvani::pad {
namespace {

using testing::PadProject;
using testing::ramp;

// A filled-in entry whose paths name no real file; writing and reading the history does not need
// them to exist.
HistoryEntry entry(std::string track, std::string note) {
  HistoryEntry e;
  e.track = std::move(track);
  e.span = {1, 2};
  e.file = "/x.wav";
  e.note = std::move(note);
  e.unix_seconds = 7;
  e.before = {"/old.wav", 10, 0, 2, {{0, 0, 10}}};
  return e;
}

TEST(PadHistory, ReadingSkipsLinesThatDoNotRead) {
  PadProject p;
  ASSERT_TRUE(append_history(p.dir.path(), entry("a", "")).ok());
  std::string text = *fs::read_file(history_path(p.dir.path()));
  const std::string good = text;
  text += "\n";                                        // blank
  text += "{\"track\":\"b\",\"span\":[1,2\n";          // broken
  text += "{\"track\":\"c\",\"span\":[1,2],\"file\":\"f\",\"unix\":1,"
          "\"before\":{\"file\":\"\",\"frames\":0,\"offset\":0,\"channels\":1,\"clips\":[]}}\r\n";  // no note
  sorvani::testing::write_text(history_path(p.dir.path()), text);
  ASSERT_TRUE(append_history(p.dir.path(), entry("d", "kept")).ok());

  // Two of the five lines read back, a and d. An empty note is a value, as a shows, while the line
  // without a note key is passed over.
  const std::vector<HistoryEntry> read = read_history(p.dir.path());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].track, "a");
  EXPECT_EQ(read[0].note, "");
  EXPECT_EQ(read[1].track, "d");
  EXPECT_EQ(read[1].note, "kept");
  EXPECT_EQ(read[1].before.clips.size(), 1u);
  // Appending kept the lines it could not read.
  EXPECT_EQ(fs::read_file(history_path(p.dir.path()))->rfind(text, 0), 0u);
}

TEST(PadHistory, AMissingFolderIsAnEmptyHistoryAndTheFirstAppendMakesIt) {
  PadProject p;
  EXPECT_TRUE(read_history(p.dir.path()).empty());
  ASSERT_TRUE(append_history(p.dir.path(), entry("a", "n")).ok());
  EXPECT_TRUE(fs::is_file(history_path(p.dir.path())));
  EXPECT_EQ(read_history(p.dir.path()).size(), 1u);
}

TEST(PadUndo, NothingToUndoLeavesTheFileAlone) {
  PadProject p;
  auto undone = p.undo();
  ASSERT_FALSE(undone.ok());
  EXPECT_EQ(undone.error().message, "nothing printed to undo");
  EXPECT_FALSE(std::filesystem::exists(history_path(p.dir.path())));
  // An empty history file must act like a missing one, so one is written here and undo is tried
  // again.
  ASSERT_TRUE(rewrite_history(p.dir.path(), {}).ok());
  EXPECT_EQ(p.undo().error().message, "nothing printed to undo");
  EXPECT_EQ(*fs::read_file(history_path(p.dir.path())), "");
}

TEST(PadUndo, TwoUndosWalkTwoPrintsBackAndKeepThePrintedFiles) {
  PadProject p;
  p.track().clips = {};
  // The print sets the offset to 0 and gives the track clips, so undo has to bring back both the 5
  // and the empty list.
  p.track().offset = 5;
  const std::string before = write_json_compact(p.session);
  ASSERT_TRUE(p.print(PrintRequest{"bass", 0, 1, {-1}, "one"}).ok());
  const std::string after_first = write_json_compact(p.session);
  ASSERT_TRUE(p.print(PrintRequest{"bass", 8, 1, {-2}, "two"}).ok());
  // Kept now, since undo points the track back at its earlier file.
  const std::string printed_second = p.track().file;

  auto second = p.undo();
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(second.value().note, "two");
  EXPECT_EQ(write_json_compact(p.session), after_first);
  auto first = p.undo();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().note, "one");
  EXPECT_EQ(write_json_compact(p.session), before) << "an empty clip list comes back empty";
  EXPECT_TRUE(read_history(p.dir.path()).empty());
  EXPECT_TRUE(fs::is_file(printed_second));
}

TEST(PadUndo, RefusesWhenTheTrackMovedOn) {
  struct Case {
    const char* name;
    void (*change)(Session&);
    std::string message;
  };
  // A deleted track can only be named by the id in the entry; one that is still there is named by
  // its display name.
  const Case cases[] = {
      {"track deleted", [](Session& s) { s.tracks.clear(); }, "no track \"bass\" any more"},
      {"track plays another file", [](Session& s) { s.tracks[0].file = "/elsewhere.wav"; s.tracks[0].name = "Bass"; },
       "Bass has changed since that print; not undoing it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadProject p;
    ASSERT_TRUE(p.print(PrintRequest{"bass", 0, 1, {-1}, ""}).ok());
    c.change(p.session);
    // Both texts are taken after the change, so the comparison shows what undo itself touched.
    const std::string history = *fs::read_file(history_path(p.dir.path()));
    const std::string session = write_json_compact(p.session);
    auto undone = p.undo();
    ASSERT_FALSE(undone.ok());
    EXPECT_EQ(undone.error().message, c.message);
    EXPECT_EQ(*fs::read_file(history_path(p.dir.path())), history);
    EXPECT_EQ(write_json_compact(p.session), session);
  }
}

// Undo knows the print by the file the track plays, not by the track's name, and it puts back only
// what the entry stores, so the new name survives.
TEST(PadUndo, ARenamedTrackStillPlayingThePrintIsUndone) {
  PadProject p;
  ASSERT_TRUE(p.print(PrintRequest{"bass", 0, 1, {-1}, ""}).ok());
  p.track().name = "Low end";
  auto undone = p.undo();
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(p.track().name, "Low end");
  EXPECT_EQ(p.track().file, (p.dir.path() / "bass.wav").string());
}

TEST(PadUndo, APrintThatMadeTheTrackRemovesIt) {
  PadProject p;
  p.add_track("drums", ramp(4), 1, 48000);
  HistoryEntry made = entry("bass", "");
  // The entry has to name the file the track plays now, or undo would refuse the track as changed.
  // The empty earlier file marks a track that did not exist before the print, so undo removes it
  // whole.
  made.file = p.track().file;
  made.before.file = "";
  ASSERT_TRUE(append_history(p.dir.path(), made).ok());
  ASSERT_TRUE(p.undo().ok());
  ASSERT_EQ(p.session.tracks.size(), 1u);
  EXPECT_EQ(p.session.tracks[0].id, "drums");
}

// The history follows the session: a print or an undo whose save is
// refused leaves the history as it was, so it never names a print no
// session holds, nor loses one a session still holds.
TEST(PadHistory, FollowsOnlyASavedSession) {
  // Refuses without running the change. It is handed to the two functions directly, because the
  // fixture's print and undo bring their own saver.
  const project::SessionSaver refusing = [](const project::SessionChange&) -> Result<Session> {
    return fail(ErrorKind::internal, "disk full");
  };
  PadProject p;
  auto printed = print_into_track(p.dir.path(), p.session, PrintRequest{"bass", 0, 1, {-1}, ""}, refusing);
  ASSERT_FALSE(printed.ok());
  EXPECT_EQ(printed.error().kind, ErrorKind::internal);
  EXPECT_TRUE(read_history(p.dir.path()).empty());

  // This print is saved normally, so that the refused undo has an entry it could lose.
  ASSERT_TRUE(p.print(PrintRequest{"bass", 0, 1, {-1}, "kept"}).ok());
  auto undone = undo_last_print(p.dir.path(), refusing);
  ASSERT_FALSE(undone.ok());
  ASSERT_EQ(read_history(p.dir.path()).size(), 1u);
  EXPECT_EQ(read_history(p.dir.path())[0].note, "kept");
}

}  // namespace
}  // namespace sorvani::pad
