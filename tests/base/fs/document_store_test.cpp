#include "base/fs/document_store.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::fs {
namespace {

using testing::TempFolder;
using testing::read_text;
using testing::write_text;

// A document of one number in decimal digits: small enough that every
// reading failure is the store's own doing or the format's plain refusal.
struct Count {
  int value = 0;
};

Result<Count> read_count(std::string_view bytes) {
  Count count;
  auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), count.value);
  if (error != std::errc() || end != bytes.data() + bytes.size()) {
    return Error("expected a number");
  }
  return count;
}

DocumentFormat<Count> count_format() {
  return {.name = "count.txt",
          .read_limit = 16,
          .read = read_count,
          .write = [](const Count& c) { return std::to_string(c.value); },
          .write_options = {}};
}

// Whatever stands under a document's name reads as the store says, and
// nothing makes the read wait. load: the file, in a folder holding
// good.txt (42), garbage.txt (not a number), large.txt (17 bytes, past the
// document's 16), folder.txt, dangling.txt (a link to nothing), link.txt
// (a link to good.txt) and a FIFO fifo.txt. loaded: the number read, or
// the error's message.
SORVANI_TEXT_CASES(DocumentStoreLoads, "tests/base/fs/cases/document_loads",
                   [](const testing::TextCase& c) {
                     TempFolder dir;
                     DocumentStore<Count> store(count_format());
                     write_text(dir / "good.txt", "42");
                     write_text(dir / "garbage.txt", "not json");
                     write_text(dir / "large.txt", std::string(17, '1'));
                     std::filesystem::create_directories(dir / "folder.txt");
                     std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.txt");
                     std::filesystem::create_symlink(dir / "good.txt", dir / "link.txt");
                     testing::Fifo fifo(dir / "fifo.txt");
                     Result<Count> loaded = store.load(dir / c.lines("load").at(0));
                     EXPECT_FALSE(fifo.had_to_release()) << "a load waited on the FIFO";
                     return testing::Outputs{
                         {"loaded", (loaded ? std::to_string(loaded->value) : loaded.error().message) + "\n"}};
                   });

// Text is checked as the document and then kept byte for byte; a refusal
// or a failed write leaves the file as it was and tells nobody.
TEST(DocumentStore, SavesCheckedTextAsSentAndTellsOnlyOfSaves) {
  TempFolder dir;
  std::vector<Path> told;
  DocumentStore<Count> store(count_format(), [&](const Path& file) { told.push_back(file); });
  const Path file = dir / "count.txt";
  write_text(file, "1");

  EXPECT_FALSE(store.save_text(file, "0042"));
  EXPECT_EQ(read_text(file), "0042") << "the text as sent, not the store's own form";

  auto refused = store.save_text(file, "4 2");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->fault, DocumentFault::Unreadable);
  EXPECT_EQ(refused->message, "count.txt: expected a number");
  EXPECT_EQ(read_text(file), "0042");

  std::filesystem::create_directories(dir / "folder.txt");
  auto unsaved = store.save(dir / "folder.txt", Count{7});
  ASSERT_TRUE(unsaved);
  EXPECT_EQ(unsaved->fault, DocumentFault::NotSaved);
  EXPECT_EQ(unsaved->message, "Is a directory (os error 21)");

  EXPECT_FALSE(store.save(file, Count{7}));
  EXPECT_EQ(read_text(file), "7");
  EXPECT_EQ(told, (std::vector<Path>{file, file}));
}

LogFormat<Count> count_log_format() {
  return {.name = "counts.jsonl",
          .read_limit = kDefaultReadLimit,
          .read =
              [](std::string_view bytes) {
                std::vector<Count> counts;
                std::size_t start = 0;
                while (start < bytes.size()) {
                  std::size_t end = bytes.find('\n', start);
                  if (end == std::string_view::npos) end = bytes.size();
                  if (auto count = read_count(bytes.substr(start, end - start))) {
                    counts.push_back(*count);
                  }
                  start = end + 1;
                }
                return counts;
              },
          .write_line = [](const Count& c) { return std::to_string(c.value); }};
}

std::vector<int> values(const Result<std::vector<Count>>& counts) {
  std::vector<int> out;
  if (counts) {
    for (const Count& c : *counts) out.push_back(c.value);
  }
  return out;
}

// A log grows by appends, keeps the lines it cannot read, and is replaced
// whole by a rewrite; a FIFO under its name is neither read nor written.
TEST(DocumentLog, AppendsKeepWhatIsThereAndRewritesReplaceIt) {
  TempFolder dir;
  int saves = 0;
  DocumentLog<Count> log(count_log_format(), [&](const Path&) { ++saves; });
  const Path file = dir / "counts.jsonl";
  write_text(file, "1\nbroken\n2");

  ASSERT_TRUE(log.append(file, Count{3}));
  EXPECT_EQ(read_text(file), "1\nbroken\n2\n3\n");
  EXPECT_EQ(values(log.load(file)), (std::vector<int>{1, 2, 3}));

  ASSERT_TRUE(log.rewrite(file, {Count{1}}));
  EXPECT_EQ(read_text(file), "1\n");
  EXPECT_EQ(saves, 2);

  testing::Fifo fifo(dir / "fifo.jsonl");
  EXPECT_EQ(log.load(fifo.path()).error().message, "not a regular file");
  EXPECT_EQ(log.append(fifo.path(), Count{4}).error().message, "not a regular file");
  EXPECT_FALSE(fifo.had_to_release());
  EXPECT_EQ(saves, 2);
}

std::string kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found: return "not found";
    case ErrorKind::refused: return "refused";
    case ErrorKind::internal: return "internal";
    default: return "other";
  }
}

Status add_one(Count& count) {
  ++count.value;
  return ok_status();
}

// A change reads, changes and saves in one step; whatever stops it leaves
// the file as it was and says why, with a kind the caller can act on.
TEST(DocumentStore, UpdatesChangeWhatReadsAndLeaveTheRestAlone) {
  TempFolder dir;
  int saves = 0;
  DocumentStore<Count> store(count_format(), [&](const Path&) { ++saves; });
  write_text(dir / "good.txt", "41");
  write_text(dir / "garbage.txt", "not json");
  write_text(dir / "refused.txt", "5");
  write_text(dir / "full.txt", "9");
  const auto refuse = [](Count&) { return fail("five stays five"); };
  struct Case {
    const char* name;
    std::function<Status(Count&)> change;
    bool cap_writes;
    std::string outcome;  // the value saved, or the kind and the message
    std::string left;     // the file afterwards
  };
  const Case cases[] = {
      {"good.txt", add_one, false, "42", "42"},
      {"garbage.txt", add_one, false, "not found: count.txt: expected a number", "not json"},
      {"missing.txt", add_one, false, "not found: No such file or directory (os error 2)", ""},
      {"refused.txt", refuse, false, "refused: five stays five", "5"},
      {"full.txt", add_one, true, "internal: File too large (os error 27)", "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::FileSizeCap> cap;
    if (c.cap_writes) cap.emplace(0);
    Result<Count> updated = store.update(dir / c.name, c.change);
    cap.reset();
    const std::string kind = updated ? "" : kind_text(updated.error().kind) + ": ";
    EXPECT_EQ(updated ? std::to_string(updated->value) : kind + updated.error().message, c.outcome);
    EXPECT_EQ(read_text(dir / c.name), c.left);
  }
  EXPECT_EQ(saves, 1) << "only the change that reached the disk is told";
}

// Changes of one file from many threads never lose one another.
TEST(DocumentStore, UpdatesOfOneFileFromManyThreadsAllLand) {
  TempFolder dir;
  DocumentStore<Count> store(count_format());
  const Path file = dir / "count.txt";
  write_text(file, "0");
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(store.update(file, add_one));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(read_text(file), std::to_string(kThreads * kEach));
}

// An entry numbered after the others is appended in one step with its
// numbering: threads of this process and a second process appending to
// the same log never take one number twice.
TEST(DocumentLog, AppendsNumberedFromWhatIsThereNeverShareANumber) {
  TempFolder dir;
  DocumentLog<Count> log(count_log_format());
  const Path file = dir / "counts.jsonl";
  const auto next = [](const std::vector<Count>& held) -> Result<Count> {
    int highest = 0;
    for (const Count& c : held) highest = std::max(highest, c.value);
    return Count{highest + 1};
  };
  constexpr int kEach = 40;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kEach; ++i) (void)log.append_next(file, next);
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(log.append_next(file, next));
    });
  }
  for (std::thread& thread : threads) thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::vector<int> numbers = values(log.load(file));
  std::sort(numbers.begin(), numbers.end());
  std::vector<int> expected(3 * kEach);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(numbers, expected);

  // What the maker refuses is not appended; a FIFO is not waited on.
  const std::string before = read_text(file);
  EXPECT_EQ(log.append_next(file, [](const std::vector<Count>&) -> Result<Count> {
                 return fail("no more");
               }).error().message,
            "no more");
  EXPECT_EQ(read_text(file), before);
  testing::Fifo fifo(dir / "fifo.jsonl");
  EXPECT_EQ(log.append_next(fifo.path(), next).error().message, "not a regular file");
  EXPECT_FALSE(fifo.had_to_release());
}

}  // namespace
}  // namespace sorvani::fs
