// The open-set slot: what it holds after each change, and that a change
// that fails (refused, or its save failed) leaves memory and disk as they
// were.
#include "lunvik/live/set_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/async/runtime.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::live {
namespace {

using sorvani::testing::read_text;
using sorvani::testing::TempFolder;
using sorvani::testing::write_text;

// Drives a SetStore over a temporary folder through creating, opening, changing, adding tracks,
// writing the program, adopting and closing, then checks the slot or the files. The checks on
// failure first bring the store to a known state, make a call that must fail, and read slot or
// disk again to show that nothing moved. The slot is seen through the guard a read returns, which
// tests false while no set is open. The last test goes through the coroutine calls on a runtime
// instead of the blocking ones.
std::optional<std::string> set_store_open_name(SetStore& store) {
  auto slot = store.read_blocking();
  if (!*slot) return std::nullopt;
  return (*slot)->name;
}

SetTrack set_store_track(std::string id, std::string hash) {
  // The id also serves as name and file stem, so "a" gives /music/a.wav. No test creates that
  // file: these tests need only the entry.
  return SetTrack{id, id, "/music/" + id + ".wav", std::move(hash), 1, 48000, 2, std::nullopt};
}

TEST(SetStore, ChangesWithoutAnOpenSetAreConflicts) {
  TempFolder home;
  SetStore store(home / "sets");
  EXPECT_FALSE(set_store_open_name(store));
  const Status added = store.add_track_blocking(set_store_track("a", "h"), nullptr);
  // The callback itself succeeds, so the conflict can come only from the empty slot.
  const Result<SetFile> changed = store.change_blocking([](SetFile&) { return ok_status(); });
  const Status mixed = store.write_mix_blocking("tempo 120\n");
  for (const Error* e : {&added.error(), &changed.error(), &mixed.error()}) {
    EXPECT_EQ(e->message, kNoSetOpen);
    EXPECT_EQ(e->kind, ErrorKind::conflict);
  }
}

TEST(SetStore, CreatingAndOpeningReplaceTheOpenSetOnlyWhenTheyWork) {
  TempFolder home;
  SetStore store(home / "sets");
  ASSERT_TRUE(store.create_blocking("one").ok());
  ASSERT_TRUE(store.create_blocking("two").ok());
  EXPECT_EQ(set_store_open_name(store), "two");

  // "two" is open by now, so this clash is with the set "one" on disk, not with the slot. It is a
  // conflict, while a name with a slash is refused as a name.
  const Result<SetFile> again = store.create_blocking("one");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::conflict);
  const Result<SetFile> bad = store.create_blocking("a/b");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::refused);
  EXPECT_EQ(set_store_open_name(store), "two");

  const Result<SetFile> opened = store.open_blocking("one");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened->name, "one");
  EXPECT_EQ(set_store_open_name(store), "one");

  // A name is never a path: nothing outside the sets folder is loaded.
  std::filesystem::create_directories(home / "outside");
  // From the sets folder, "../outside" leads exactly here. With a set file in place, the refusal
  // below cannot come from the file merely being absent.
  write_text(home / "outside" / "set.json", R"({"name": "outside", "sample_rate": 44100, "tracks": []})");
  for (const std::string name : {"../outside", "missing", ""}) {
    const Result<SetFile> refused = store.open_blocking(name);
    EXPECT_FALSE(refused.ok()) << name;
    EXPECT_EQ(set_store_open_name(store), "one") << name;
  }
}

TEST(SetStore, AChangeWhoseSaveFailsLeavesTheOpenSetAsItWas) {
  TempFolder home;
  SetStore store(home / "sets");
  ASSERT_TRUE(store.create_blocking("live").ok());
  ASSERT_TRUE(store.add_track_blocking(set_store_track("a", "ha"), nullptr).ok());

  // This change is meant to last: its new name tells the state kept later from both the first one
  // and a cleared one.
  const Result<SetFile> renamed = store.change_blocking([](SetFile& set) {
    set.tracks.at(0).name = "Renamed";
    return ok_status();
  });
  ASSERT_TRUE(renamed.ok());
  EXPECT_NE(read_text(home / "sets" / "live" / "set.json").find("Renamed"), std::string::npos);

  // The callback clears the tracks before it fails, so an edit made straight on the open set would
  // show in the last check.
  const Result<SetFile> refused = store.change_blocking([](SetFile& set) {
    set.tracks.clear();
    return Status(fail("not that one"));
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::refused);

  // With its folder gone the set cannot be saved. The next callback returns ok, so its error comes
  // from the save and is internal, not refused.
  std::filesystem::remove_all(home / "sets" / "live");
  const Result<SetFile> unsaved = store.change_blocking([](SetFile& set) {
    set.tracks.clear();
    return ok_status();
  });
  ASSERT_FALSE(unsaved.ok());
  EXPECT_EQ(unsaved.error().kind, ErrorKind::internal);
  const Status unsaved_track = store.add_track_blocking(set_store_track("b", "hb"), nullptr);
  EXPECT_FALSE(unsaved_track.ok());

  auto slot = store.read_blocking();
  ASSERT_TRUE(*slot);
  // One track named "Renamed" shows that the first change stayed, and that neither clearing nor
  // track "b" got through.
  ASSERT_EQ((*slot)->set.tracks.size(), 1u);
  EXPECT_EQ((*slot)->set.tracks[0].name, "Renamed");
}

TEST(SetStore, TheProgramIsWrittenWholeAndOnlyAsUtf8TextOfAProgramsSize) {
  TempFolder home;
  SetStore store(home / "sets");
  ASSERT_TRUE(store.create_blocking("mixed").ok());
  const Path mix = home / "sets" / "mixed" / "set.mix";
  ASSERT_TRUE(store.write_mix_blocking("tempo 120\n").ok());
  EXPECT_EQ(read_text(mix), "tempo 120\n");

  // The byte 0xFF occurs nowhere in valid UTF-8, so this text fails on its encoding, not on its
  // size.
  const Status binary = store.write_mix_blocking("tempo \xff\n");
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error().kind, ErrorKind::refused);
  // That is 1048576 + 1 = 1048577 bytes of plain ASCII, so only the size can be at fault.
  const Status huge = store.write_mix_blocking(std::string((1u << 20) + 1, '-'));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().kind, ErrorKind::too_large);
  EXPECT_EQ(read_text(mix), "tempo 120\n");
}

// Opening a set sweeps what a killed studio left in its folder: the
// temporary files of gone processes, a bounce's among them. A guest's unfinished download may
// still be running then, so it stays for the sweep at start-up.
TEST(SetStore, OpeningASetSweepsItsLeftoverTemporaries) {
  TempFolder home;
  SetStore store(home / "sets");
  ASSERT_TRUE(store.create_blocking("live").ok());
  const std::filesystem::path folder = home / "sets" / "live";
  // The number after "tmp-" stands for the writing process. 999999999 is above any process number
  // Linux gives out, so these writers count as gone on every machine.
  const std::filesystem::path left[] = {folder / ".set.json.tmp-999999999-0-0123abcd",
                                        folder / ".set.mix.tmp-999999999-1-0123abcd",
                                        folder / "live" / ".record.json.tmp-999999999-2-0123abcd",
                                        // a set render's bounce, killed while it was written
                                        folder / "bounces" / ".r0001.wav.tmp-999999999-3-0123abcd"};
  for (const auto& file : left) write_text(file, "{");
  // Process 1 runs for as long as the system does, so this file must outlast the sweep.
  write_text(folder / ".set.json.tmp-1-0-0123abcd", "{");  // a running writer's
  write_text(folder / "tracks" / "kick.part", "half");
  ASSERT_TRUE(store.open_blocking("live").ok());
  for (const auto& file : left) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_TRUE(std::filesystem::exists(folder / ".set.json.tmp-1-0-0123abcd"));
  EXPECT_EQ(read_text(folder / "tracks" / "kick.part"), "half");
}

TEST(SetStore, ARestoredSetGoesInOnlyWhileNoneIsOpen) {
  TempFolder home;
  SetStore store(home / "sets");
  // These sets are made on disk without the store, which leaves its slot empty for the first
  // adoption.
  ASSERT_TRUE(create_set(home / "sets", "first").ok());
  ASSERT_TRUE(create_set(home / "sets", "second").ok());
  Result<OpenSet> first = load_set_file(home / "sets" / "first");
  Result<OpenSet> second = load_set_file(home / "sets" / "second");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(store.adopt_if_empty_blocking(std::move(first).value()));
  EXPECT_FALSE(store.adopt_if_empty_blocking(std::move(second).value()));
  EXPECT_EQ(set_store_open_name(store), "first");
}

// The checks are EXPECT, not ASSERT, because ASSERT leaves by a plain return, which a coroutine
// may not contain.
boost::asio::awaitable<bool> set_store_on_the_runtime(SetStore& store) {
  Result<SetFile> made = co_await store.create("runtime");
  EXPECT_TRUE(made.ok());
  Status added = co_await store.add_track(set_store_track("a", "ha"), nullptr);
  EXPECT_TRUE(added.ok());
  {
    // The guard ends with this block, so the coroutine no longer holds a read of the slot when it
    // asks for it to be emptied.
    auto slot = co_await store.read();
    EXPECT_TRUE(*slot && (*slot)->set.tracks.size() == 1);
  }
  co_await store.close();
  auto slot = co_await store.read();
  co_return !*slot;
}

TEST(SetStore, RuntimeHandlersUseTheSameSlot) {
  TempFolder home;
  SetStore store(home / "sets");
  async::Runtime runtime({.worker_threads = 1});
  // Without std::ref, bind_front would try to keep a copy of the store rather than use this one.
  // The outer check tells that the coroutine ran to its end, the value that it found the slot
  // empty after closing.
  auto closed = runtime.block_on(std::bind_front(&set_store_on_the_runtime, std::ref(store)));
  ASSERT_TRUE(closed.ok());
  EXPECT_TRUE(closed.value());
}

}  // namespace
}  // namespace sorvani::live
