#include "base/fs/document_store.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"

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
// nothing makes the read wait.
TEST(DocumentStore, LoadsOnlyRegularFilesThatReadAsTheDocument) {
  TempFolder dir;
  DocumentStore<Count> store(count_format());
  write_text(dir / "good.txt", "42");
  write_text(dir / "garbage.txt", "not json");
  write_text(dir / "large.txt", std::string(17, '1'));
  std::filesystem::create_directories(dir / "folder.txt");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.txt");
  std::filesystem::create_symlink(dir / "good.txt", dir / "link.txt");
  testing::Fifo fifo(dir / "fifo.txt");
  struct Case {
    Path path;
    std::string outcome;  // the number read, or the error's message
  };
  const Case cases[] = {
      {dir / "good.txt", "42"},
      {dir / "link.txt", "42"},
      {dir / "garbage.txt", "count.txt: expected a number"},
      {dir / "large.txt", "file is larger than 16 bytes, the most that is read at once"},
      {dir / "folder.txt", "Is a directory (os error 21)"},
      {dir / "dangling.txt", "No such file or directory (os error 2)"},
      {fifo.path(), "not a regular file"},
      {dir / "missing.txt", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Result<Count> loaded = store.load(c.path);
    EXPECT_EQ(loaded ? std::to_string(loaded->value) : loaded.error().message, c.outcome);
  }
  EXPECT_FALSE(fifo.had_to_release()) << "a load waited on the FIFO";
}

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

}  // namespace
}  // namespace sorvani::fs
