// The deposit log: numbering, the lenient reader, appends that race, the
// build's merge and what a resolution deposits.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "studio/tags/deposits.h"
#include "studio/tags/graph_store.h"
#include "support/files.h"
#include "support/in_the_way.h"
#include "support/patterns.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "tag_fixture.h"

namespace sorvani::tags {
namespace {

using sorvani::testing::TempFolder;

// Gives, say, "6 | a | x y | user". The time is left out because it differs from run to run and
// could not stand in a case file.
std::string deposit_summary(const Deposit& deposit) {
  std::string words;
  for (const std::string& word : deposit.words) words += (words.empty() ? "" : " ") + word;
  return std::to_string(deposit.record) + " | " + deposit.entity + " | " + words + " | " +
         deposit.source;
}

// log: deposits.jsonl before (no section: no file). append: "<entity> |
// <words> | <source>". appended: the deposit given back; file: the log
// after, the new line's time shown as T.
SORVANI_TEXT_CASES(TagDepositAppend, "tests/studio/tags/cases/deposits",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder project;
                     // Without a log section not even the folder is made, so the append has to
                     // start from nothing.
                     if (const std::string* log = c.find("log")) {
                       std::filesystem::create_directories(tags_folder(project.path()));
                       sorvani::testing::write_text(deposits_file(project.path()), *log);
                     }
                     const std::vector<std::string> f = split_fields(c.lines("append").at(0));
                     const Result<Deposit> appended =
                         append_deposit(project.path(), f.at(0), split_spaces(f.at(1)), f.at(2));
                     // A refused append yields its message alone, without a `file` section.
                     if (!appended) return sorvani::testing::Outputs{{"appended", appended.error().message + "\n"}};
                     const std::string file = sorvani::testing::read_text(deposits_file(project.path()));
                     // Searches for the time the append returned, at the end of the text, so
                     // earlier lines keep theirs. The T appears only if the file holds that same
                     // time as the last field of its last line; otherwise the raw number stays and
                     // the case fails.
                     const std::string shown = sorvani::testing::replace_matches(
                         file, "\"at\":" + std::to_string(appended->at) + "\\}\n$", "\"at\":T}\n");
                     return sorvani::testing::Outputs{{"appended", deposit_summary(*appended) + "\n"},
                                                      {"file", shown}};
                   });

// log: deposits.jsonl. entities: the graph's entity ids, one a line.
// merged: each entity's deposits, then the highest record.
SORVANI_TEXT_CASES(TagDepositMerge, "tests/studio/tags/cases/merge",
                   [](const sorvani::testing::TextCase& c) {
                     std::vector<Entity> entities;
                     for (const std::string& id : c.lines("entities")) {
                       // All lists start empty, so every word printed further down was put there
                       // by the merge.
                       entities.push_back(Entity{id, "clip", id, {}, {}, 0, 1, {}, {}, {}});
                     }
                     // Adds the words to the entities in place and returns the highest record,
                     // hence the loop over the same vector afterwards.
                     const std::uint64_t record = merge_deposits(read_deposit_lines(c.text("log")), entities);
                     std::string out;
                     for (const Entity& entity : entities) {
                       std::string words;
                       // The space goes before each word, so an entity without deposits prints as
                       // its id and a bare colon.
                       for (const std::string& w : entity.deposits) words += " " + w;
                       out += entity.id + ":" + words + "\n";
                     }
                     out += "record " + std::to_string(record) + "\n";
                     return sorvani::testing::Outputs{{"merged", out}};
                   });

TEST(TagDepositLog, FiftyAppendsAtOnceGetOneToFiftyEachOnce) {
  TempFolder project;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. A failed append leaves 0, which is not among the expected numbers.
  std::vector<std::uint64_t> records(50, 0);
  for (std::size_t i = 0; i < records.size(); ++i) {
    threads.emplace_back([&project, &records, i] {
      const Result<Deposit> appended =
          append_deposit(project.path(), "clip:a@" + std::to_string(i), {"warm"}, "user");
      if (appended) records[i] = appended->record;
    });
  }
  // All threads must be finished before the vector or the file is looked at.
  for (std::thread& thread : threads) thread.join();
  // Which thread gets which number is left to chance; only the set from 1 to 50 is fixed.
  std::sort(records.begin(), records.end());
  std::vector<std::uint64_t> expected(50);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(records, expected);
  // The numbers returned could be right while lines were lost or mangled in the file, so the log
  // is read back too. Fifty readable lines with fifty different records rule that out.
  const std::vector<Deposit> read = read_deposits(project.path());
  ASSERT_EQ(read.size(), 50u);
  std::set<std::uint64_t> in_file;
  for (const Deposit& deposit : read) in_file.insert(deposit.record);
  EXPECT_EQ(in_file.size(), 50u);
}

// One line of bytes that are not UTF-8 costs that line only: the others
// still count, so the numbers after it do not start again from 1.
TEST(TagDepositLog, ALineThatIsNotUtf8CostsOnlyThatLine) {
  TempFolder project;
  std::filesystem::create_directories(tags_folder(project.path()));
  // The byte 0xff never occurs in UTF-8. The broken line carries the highest number, 9, so that
  // the next number shows whether it was counted.
  sorvani::testing::write_text(
      deposits_file(project.path()),
      "{\"record\":1,\"entity\":\"a\",\"words\":[\"x\"],\"source\":\"user\",\"at\":1}\n"
      "{\"record\":9,\"entity\":\"a\",\"words\":[\"\xff\"],\"source\":\"user\",\"at\":1}\n"
      "{\"record\":5,\"entity\":\"b\",\"words\":[\"y\"],\"source\":\"user\",\"at\":1}\n");
  const std::vector<Deposit> read = read_deposits(project.path());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].record, 5u);
  const Result<Deposit> next = append_deposit(project.path(), "a", {"z"}, "user");
  ASSERT_TRUE(next.ok());
  // One more than 5, the highest record that could be read; the 9 on the broken line has no say.
  EXPECT_EQ(next->record, 6u);
}

// in the way: what stands where deposits.jsonl belongs (see
// support/in_the_way.h). refused: what the append tells; nothing is
// appended or numbered, and what stood there stays as it was.
SORVANI_TEXT_CASES(TagDepositRefused, "tests/studio/tags/cases/deposit_refused",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder project;
                     const std::string way = c.lines("in the way").at(0);
                     sorvani::testing::put_in_the_way(project.path(), way);
                     const Result<Deposit> appended = append_deposit(project.path(), "a", {"x"}, "user");
                     // The reader must cope with the obstacle as well, giving an empty list and
                     // not an error.
                     EXPECT_TRUE(read_deposits(project.path()).empty());
                     EXPECT_TRUE(sorvani::testing::still_in_the_way(project.path(), way));
                     // An append that wrongly succeeds becomes the text "appended", so it shows up
                     // as a difference from the case's expected message.
                     return sorvani::testing::Outputs{
                         {"refused", appended ? "appended\n" : appended.error().message + "\n"}};
                   });

struct ResolutionDepositCase {
  const char* name;
  const char* state;
  std::vector<std::string> class_ids;
  const char* phrase;
  std::vector<std::string> lines;  // deposits appended: "<entity> | <words>"
  std::vector<std::string> deposited;
  std::uint64_t record;  // of the determination afterwards (the graph's was 3)
};

TEST(TagDepositResolution, DepositsTheNewWordsOfAConvergentPhrase) {
  // The dash's last byte is followed by a separate literal "4" because a hex escape takes in every
  // hex digit after it: "\x934" would be read as one oversized escape. The pad clip knows words
  // from several places: its label, its tags and the earlier deposit "lush".
  const std::vector<Entity> entities = {
      {"clip:pad@0", "clip", "Warm Pad \xC2\xB7 bars 1\xE2\x80\x93" "4", "pad", "music", 0, 4,
       {"clip", "music", "keys", "pad"}, {}, {"lush"}},
      {"track:pad", "track", "Warm Pad", "pad", "music", 0, 4, {"track", "pad"}, {}, {}},
      {"clip:a@0", "clip", "A", "a", "music", 0, 4, {"clip"}, {}, {}},
      {"clip:b@0", "clip", "B", "b", "music", 0, 4, {"clip"}, {}, {}},
  };
  // In the first phrase "lush" is an earlier deposit, "pad" is in the label, "808" is a number and
  // "fx" is too short, which leaves "shimmer" twice. The log line keeps both, while `deposited`
  // names the word once. In the second, "keys" is stored as "key", and clip:gone@9 gets no line
  // because no such entity exists. Three ids in a class still deposit; four do not.
  const std::vector<ResolutionDepositCase> cases = {
      {"new words, short and numeric ones left, a repeat kept", "convergent", {"clip:pad@0"},
       "the lush pad at 808 fx shimmer, shimmer", {"clip:pad@0 | shimmer shimmer"}, {"shimmer"}, 4},
      {"each entity of the class gets its own line", "convergent",
       {"clip:pad@0", "clip:gone@9", "track:pad"}, "airy keys",
       {"clip:pad@0 | airy key", "track:pad | airy key"}, {"airy", "key"}, 5},
      {"words already known to the entity", "convergent", {"clip:pad@0"}, "warm lush pads", {},
       {}, 3},
      {"four entities are too many", "convergent",
       {"clip:pad@0", "track:pad", "clip:a@0", "clip:b@0"}, "shimmer", {}, {}, 3},
      {"a contested outcome", "contested", {}, "shimmer", {}, {}, 3},
  };
  for (const ResolutionDepositCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder project;
    Determination determination;
    determination.state = c.state;
    determination.class_ids = c.class_ids;
    determination.record = 3;
    // Three filler deposits bring the log's highest number to 3, so one new line ends at 4 and two
    // lines end at 5. On an empty log they would be numbered 1 and 2.
    if (c.record > 3) {
      // Numbers continue from the log, whatever the graph said.
      ASSERT_TRUE(append_deposit(project.path(), "x", {"x"}, "user").ok());
      ASSERT_TRUE(append_deposit(project.path(), "x", {"x"}, "user").ok());
      ASSERT_TRUE(append_deposit(project.path(), "x", {"x"}, "user").ok());
    }
    // Changes the determination in place: the words go to `deposited`, and `record` moves to the
    // last number appended.
    deposit_resolution(project.path(), entities, determination, c.phrase);
    std::vector<std::string> lines;
    for (const Deposit& deposit : read_deposits(project.path())) {
      // Leaves out the fillers, whose source is "user" and would fail the next check.
      if (deposit.entity == "x") continue;
      EXPECT_EQ(deposit.source, "resolution");
      std::string words;
      for (const std::string& w : deposit.words) words += " " + w;
      lines.push_back(deposit.entity + " |" + words);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(determination.deposited, c.deposited);
    // When nothing is deposited the record stays at the graph's 3, although the log in those cases
    // is empty.
    EXPECT_EQ(determination.record, c.record);
  }
}

}  // namespace
}  // namespace sorvani::tags
