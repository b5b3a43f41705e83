// Every write, rename and removal of the file layer below a guarded root is
// resolved beneath it without following links: a link anywhere below the
// root (to a folder outside that holds the same names) fails the call and
// leaves the outside folder exactly as it was; the root itself, and a
// nested root, are taken as given; a path below no guarded root is reached
// as before. Each case runs with the kernel's resolver and with the walk a
// name at a time.

#include "base/fs/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/fs/fresh_folder.h"
#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::fs {
namespace {

using sorvani::testing::read_text;
using sorvani::testing::TempFolder;
using sorvani::testing::write_text;
namespace stdfs = std::filesystem;

// What a folder holds, below it, with each file's bytes and each link's
// target: a change anywhere shows.
std::map<std::string, std::string> snapshot(const Path& folder) {
  std::map<std::string, std::string> seen;
  std::error_code ignored;
  for (auto it = stdfs::recursive_directory_iterator(folder, ignored); it != stdfs::recursive_directory_iterator();
       it.increment(ignored)) {
    const std::string name = it->path().lexically_relative(folder).string();
    const stdfs::file_type type = it->symlink_status().type();
    if (type == stdfs::file_type::symlink) {
      seen[name] = "link " + stdfs::read_symlink(it->path()).string();
    } else if (type == stdfs::file_type::directory) {
      seen[name] = "folder";
    } else {
      seen[name] = "file " + read_text(it->path());
    }
  }
  return seen;
}

// The names every operation below finds in its folder: a file to remove,
// rename or read, a folder to remove, a temporary left by a writer that is
// gone, and the fresh folder of a plan render that was killed.
void furnish(const Path& folder) {
  write_text(folder / "kept.txt", "the producer's\n");
  write_text(folder / "sub" / "inner.txt", "inner\n");
  write_text(folder / ".doc.json.tmp-99999999-1-deadbeef", "left\n");
  write_text(folder / ".plan.rendering-99999999-AbCdEf" / "pass-1.wav", "left\n");
}

struct Operation {
  const char* name;
  // Done on a file or folder inside `folder`; true when it did what it
  // was asked (a sweep: when it removed anything).
  std::function<bool(const Path& folder)> run;
};

std::vector<Operation> operations() {
  return {
      {"write_file_atomic", [](const Path& f) { return bool(write_file_atomic(f / "doc.json", "{}")); }},
      {"write_new_file", [](const Path& f) { return bool(write_new_file(f / "new.json", "{}")); }},
      {"append_to_file", [](const Path& f) { return bool(append_to_file(f / "history.jsonl", "{}\n")); }},
      {"replace_file_with",
       [](const Path& f) {
         return bool(replace_file_with(f / "r0001.wav", [](const Path& temporary) -> Status {
           Result<Descriptor> file = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
           if (!file) return std::move(file).error();
           return ::write(file->fd(), "RIFF", 4) == 4 ? Status() : os_error(errno);
         }));
       }},
      {"open_file", [](const Path& f) { return bool(open_file(f / "cache.f32", O_WRONLY | O_CREAT | O_TRUNC)); }},
      {"lock_file", [](const Path& f) { return bool(try_lock_file(f / "open.lock")); }},
      {"create_folders", [](const Path& f) { return bool(create_folders(f / "made" / "deeper")); }},
      {"make_folder", [](const Path& f) { return bool(make_folder(f / "made")); }},
      {"remove_file", [](const Path& f) { return bool(remove_file(f / "kept.txt")); }},
      {"remove_tree", [](const Path& f) { return bool(remove_tree(f / "sub")); }},
      {"rename_path", [](const Path& f) { return bool(rename_path(f / "kept.txt", f / "moved.txt")); }},
      {"move_new_into_place", [](const Path& f) { return bool(move_new_into_place(f / "kept.txt", f / "new.txt")); }},
      {"move_aside", [](const Path& f) { return bool(move_aside(f / "kept.txt")); }},
      {"sweep_stale_temporaries", [](const Path& f) { return !sweep_stale_temporaries(f).empty(); }},
      {"sweep_abandoned_fresh_folders", [](const Path& f) { return !sweep_abandoned_fresh_folders(f).empty(); }},
      {"FreshFolder",
       [](const Path& f) {
         Result<FreshFolder> fresh = FreshFolder::begin(f / "plan");
         if (!fresh || !write_file_atomic(fresh->path() / "pass-1.wav", "RIFF")) return false;
         return bool(fresh->replace_target());
       }},
      {"own_folder", [](const Path& f) { return bool(own_folder(f, ".cache/peaks")); }},
      {"read_own_file", [](const Path& f) { return bool(read_own_file(f / "kept.txt")); }},
      {"list_own_folder",
       [](const Path& f) {
         Result<std::vector<FolderEntry>> listed = list_own_folder(f);
         return listed && std::any_of(listed->begin(), listed->end(), [&f](const FolderEntry& entry) {
                  return entry.name == "kept.txt" && entry.path == f / "kept.txt";
                });
       }},
      {"open_own_file", [](const Path& f) { return bool(open_own_file(f / "kept.txt")); }},
  };
}

template <class T>
Status outcome(Result<T> result) {
  if (!result) return std::move(result).error();
  return {};
}

// Runs `body` with each resolver, then gives the kernel's back.
void with_each_resolver(const std::function<void()>& body) {
  for (const Resolver resolver : {Resolver::kernel, Resolver::names}) {
    SCOPED_TRACE(resolver == Resolver::kernel ? "kernel resolver" : "a name at a time");
    use_resolver(resolver);
    body();
  }
  use_resolver(Resolver::kernel);
}

TEST(Beneath, ALinkAnywhereBelowTheRootStopsEveryOperationAndLeavesTheOutsideAlone) {
  // Which name below the root is the link, and the folder operated in.
  struct Placement {
    const char* link;
    const char* folder;
  };
  const Placement placements[] = {
      {"bounces", "bounces"},                      // the folder itself
      {"sets/dusk/live", "sets/dusk/live"},        // the folder itself, deeper
      {".sorvani", ".sorvani/tags"},               // a folder above it
      {"derived", "derived/pad/takes"},            // two folders above it
  };
  with_each_resolver([&] {
    for (const Operation& operation : operations()) {
      for (const Placement& placement : placements) {
        SCOPED_TRACE(std::string(operation.name) + " with " + placement.link + " a link");
        TempFolder root, outside;
        const GuardedRoot guard = guard_beneath(root.path());
        // The outside folder holds what the link's target would: each
        // operation would succeed there if the link were followed.
        const Path below = Path(placement.folder).lexically_relative(placement.link);
        furnish(outside.path() / below);
        stdfs::create_directories((root / placement.link).parent_path());
        stdfs::create_directory_symlink(outside.path(), root / placement.link);
        const auto before = snapshot(outside.path());

        EXPECT_FALSE(operation.run(root / placement.folder));
        EXPECT_EQ(snapshot(outside.path()), before);
        EXPECT_EQ(stdfs::symlink_status(root / placement.link).type(), stdfs::file_type::symlink);
      }
    }
  });
}

TEST(Beneath, EveryOperationWorksInRealFoldersBelowTheRootAndElsewhere) {
  with_each_resolver([&] {
    for (const Operation& operation : operations()) {
      for (const bool guarded : {true, false}) {
        SCOPED_TRACE(std::string(operation.name) + (guarded ? " below a guarded root" : " below none"));
        TempFolder root;
        GuardedRoot guard;
        if (guarded) guard = guard_beneath(root.path());
        const Path folder = root / "sets" / "dusk" / "bounces";
        furnish(folder);
        EXPECT_TRUE(operation.run(folder));
      }
    }
  });
}

TEST(Beneath, TheRootAndANestedRootAreTakenAsGivenAndThePathsAboveThemNot) {
  struct Case {
    const char* what;
    const char* link;    // below the temporary folder, to the outside one
    const char* folder;  // where the write goes
    bool written;
  };
  const Case cases[] = {
      {"the home behind a link", "home", "home/.sorvani", true},
      {"a project behind a link", "home/projects/song", "home/projects/song/bounces/r1", true},
      {"the projects folder a link", "home/projects", "home/projects/song/bounces/r1", false},
      {"a folder in a project a link", "home/projects/song/bounces", "home/projects/song/bounces/r1", false},
      {"a set behind a link", "home/sets/dusk", "home/sets/dusk/bounces", false},
  };
  with_each_resolver([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TempFolder top, outside;
      stdfs::create_directories((top / c.link).parent_path());
      stdfs::create_directory_symlink(outside.path(), top / c.link);
      const GuardedRoot guard = guard_beneath(top / "home", "projects");
      const Path file = top / c.folder / "doc.json";
      const Status made = create_folders(file.parent_path());
      const Status written = made ? write_file_atomic(file, "{}") : made;
      EXPECT_EQ(bool(written), c.written) << (written ? "" : written.error().message);
      const Path reached = outside.path() / Path(c.folder).lexically_relative(c.link) / "doc.json";
      EXPECT_EQ(stdfs::exists(reached), c.written);
      if (!c.written) EXPECT_TRUE(snapshot(outside.path()).empty());
    }
  });
}

// A root spelled with ".." after a link (a home given as
// "<folder>/link/../Studio") lies where the system takes that spelling,
// beside the link's target, not where the spelling would shorten to: what
// is written below it lands there, and nothing at the shortened place.
TEST(Beneath, ARootSpeltWithDotDotAfterALinkIsWhereTheSystemTakesIt) {
  with_each_resolver([&] {
    for (const char* tail : {"Studio", "Studio/", "./Studio", "Studio/."}) {
      SCOPED_TRACE(tail);
      TempFolder top;
      stdfs::create_directories(top / "deep" / "target");
      stdfs::create_directory_symlink(top / "deep" / "target", top / "link");
      const Path spelt = top.path().string() + "/link/../" + tail;
      ASSERT_TRUE(create_folders(spelt));
      const GuardedRoot guard = guard_beneath(spelt, "projects");
      const Path file = spelt / ".sorvani" / "studio.json";
      ASSERT_TRUE(create_folders(file.parent_path()));
      ASSERT_TRUE(write_file_atomic(file, "{}"));
      ASSERT_TRUE(append_to_file(spelt / ".sorvani" / "studio.log", "started\n"));
      EXPECT_EQ(read_text(top / "deep" / "Studio" / ".sorvani" / "studio.json"), "{}");
      EXPECT_EQ(read_text(top / "deep" / "Studio" / ".sorvani" / "studio.log"), "started\n");
      EXPECT_FALSE(stdfs::exists(top / "Studio")) << "written where the spelling shortens to";
      const Result<std::string> read = read_own_file(file);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, "{}");
    }
  });
}

TEST(Beneath, ARootIsGuardedByItsCanonicalSpellingTooAndNoLongerOnceReleased) {
  TempFolder top, outside;
  stdfs::create_directories(top / "real" / "home");
  stdfs::create_directory_symlink(top / "real", top / "spelt");
  stdfs::create_directory_symlink(outside.path(), top / "real" / "home" / "bounces");
  {
    const GuardedRoot guard = guard_beneath(top / "spelt" / "home");
    for (const Path& home : {top / "spelt" / "home", top / "real" / "home"}) {
      SCOPED_TRACE(home.string());
      EXPECT_TRUE(is_guarded(home / "bounces" / "r.wav"));
      const Status written = write_file_atomic(home / "bounces" / "r.wav", "RIFF");
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message, os_error_text(ELOOP));
    }
    EXPECT_FALSE(is_guarded(top / "spelt" / "home"));
  }
  EXPECT_FALSE(is_guarded(top / "real" / "home" / "bounces" / "r.wav"));
  EXPECT_TRUE(write_file_atomic(top / "real" / "home" / "bounces" / "r.wav", "RIFF"));
  EXPECT_EQ(read_text(outside / "r.wav"), "RIFF");
}

// A file written where it stands (a lock, a log, a download, a cache)
// never writes into a file it shares with a name outside (a hard link)
// below a guarded root, nor waits on a FIFO anywhere; a file replaced
// whole only loses the shared name. Below no guarded root a shared file
// is the producer's, written as given.
TEST(Beneath, AFileWrittenWhereItStandsIsNeverOneSharedWithAnotherNameNorAFifo) {
  struct Writer {
    const char* name;
    std::function<Status(const Path& file)> write;
    bool in_place;
  };
  const Writer writers[] = {
      {"open_file to truncate", [](const Path& f) { return outcome(open_file(f, O_WRONLY | O_CREAT | O_TRUNC)); }, true},
      {"open_file to append", [](const Path& f) { return outcome(open_file(f, O_WRONLY | O_APPEND)); }, true},
      {"open_file to lock and write", [](const Path& f) { return outcome(open_file(f, O_RDWR | O_CREAT, 0600)); }, true},
      {"append_to_file", [](const Path& f) { return append_to_file(f, "{}\n"); }, true},
      {"write_file_atomic", [](const Path& f) { return write_file_atomic(f, "{}"); }, false},
      {"write_new_file over nothing", [](const Path& f) {
         std::error_code ignored;
         stdfs::remove(f, ignored);
         return write_new_file(f, "{}");
       }, false},
  };
  with_each_resolver([&] {
    for (const Writer& writer : writers) {
      for (const bool guarded : {true, false}) {
        SCOPED_TRACE(std::string(writer.name) + (guarded ? " below a guarded root" : " below none"));
        TempFolder root, outside;
        GuardedRoot guard;
        if (guarded) guard = guard_beneath(root.path());
        write_text(outside / "theirs.txt", "theirs\n");
        const Path shared = root / "derived" / "pad" / "history.jsonl";
        stdfs::create_directories(shared.parent_path());
        stdfs::create_hard_link(outside / "theirs.txt", shared);
        const Status written = writer.write(shared);
        if (writer.in_place && guarded) {
          ASSERT_FALSE(written);
          EXPECT_EQ(written.error().message, os_error_text(EMLINK));
          EXPECT_EQ(read_text(outside / "theirs.txt"), "theirs\n");
        } else {
          EXPECT_TRUE(written) << written.error().message;
          if (!writer.in_place) EXPECT_EQ(read_text(outside / "theirs.txt"), "theirs\n");
        }

        const Path fifo = root / "sets" / "dusk" / "tracks" / "0123.part";
        stdfs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const Status into_fifo = writer.write(fifo);
        if (writer.in_place) {
          ASSERT_FALSE(into_fifo);
          EXPECT_EQ(into_fifo.error().message, kNotARegularFile);
        } else {
          EXPECT_TRUE(into_fifo) << into_fifo.error().message;
        }
      }
    }
  });
}

TEST(Beneath, APathHoldingANulByteIsRefusedByEveryOperation) {
  TempFolder root;
  const GuardedRoot guard = guard_beneath(root.path());
  furnish(root / "a");
  write_text(root / "a" / "ex.wav", "RIFF");
  const auto before = snapshot(root.path());
  // Each operation on a name that holds a NUL, one that the system would
  // cut short to a file that is there ("ex.wav" of "ex.wav\0.txt").
  const Path named(root.path().string() + std::string("/a/ex.wav\0.txt", 14));
  const Path in_folder(root.path().string() + std::string("/a\0/b", 5));
  const std::vector<std::pair<const char*, std::function<Status()>>> calls = {
      {"read_file", [&] { return outcome(read_file(named)); }},
      {"read_own_file", [&] { return outcome(read_own_file(named)); }},
      {"open_regular_file", [&] { return outcome(open_regular_file(named)); }},
      {"read_any_file", [&] { return outcome(read_any_file(named)); }},
      {"write_file_atomic", [&] { return write_file_atomic(named, "x"); }},
      {"append_to_file", [&] { return append_to_file(named, "x"); }},
      {"remove_file", [&] { return remove_file(named); }},
      {"remove_tree", [&] { return remove_tree(in_folder); }},
      {"rename_path", [&] { return rename_path(named, root / "a" / "moved.wav"); }},
      {"create_folders", [&] { return create_folders(in_folder); }},
      {"open_file", [&] { return outcome(open_file(named, O_WRONLY | O_TRUNC)); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const Status refused = call();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kNulInPath);
  }
  EXPECT_EQ(snapshot(root.path()), before);
}

TEST(Beneath, AFolderSwappedForALinkWhileFilesAreWrittenTakesNoneOutside) {
  with_each_resolver([&] {
    TempFolder root, outside;
    const GuardedRoot guard = guard_beneath(root.path());
    const Path folder = root / "peaks";
    const Path aside = root / "peaks-real";
    stdfs::create_directories(folder);
    std::atomic<bool> writing{true};
    std::atomic<int> swaps{0};
    std::atomic<bool> swapping{false};
    // Swaps the real folder and a link to the outside as fast as it can,
    // as another program would: rename the folder away, put the link in
    // its place, then the other way round.
    std::thread swapper([&] {
      std::error_code ignored;
      swapping.store(true);
      do {
        stdfs::rename(folder, aside, ignored);
        stdfs::create_directory_symlink(outside.path(), folder, ignored);
        stdfs::remove(folder, ignored);
        stdfs::rename(aside, folder, ignored);
        swaps.fetch_add(1);
      } while (writing.load());
    });
    while (!swapping.load()) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      (void)write_file_atomic(folder / ("peaks-" + std::to_string(i) + ".json"), "[]");
    }
    writing.store(false);
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_TRUE(snapshot(outside.path()).empty()) << snapshot(outside.path()).size() << " files outside";
  });
}

}  // namespace
}  // namespace sorvani::fs
