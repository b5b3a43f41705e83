// The folder readers: tree order and hiding, link cycles, the file walk,
// revision names and a folder's JSON documents.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "daw/files/file_tree.h"
#include "base/json/value.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::files {
namespace {

using sorvani::testing::TempFolder;
using sorvani::testing::write_text;
namespace stdfs = std::filesystem;

// Takes the names of one level in the order given, so a test can compare sorting; children need a
// call of their own.
std::vector<std::string> names(const std::vector<TreeNode>& level) {
  std::vector<std::string> out;
  for (const auto& node : level) out.push_back(node.name);
  return out;
}

// Folders come before files, and each group is compared by lower-cased name. "Aardvark.txt" is
// therefore compared as "aardvark.txt" and lands between "a.md" and "ab", where a plain byte order
// would put its capital first.
TEST(FileTree, FoldersFirstThenNamesLowerCased) {
  TempFolder root;
  for (const char* folder : {"Beta", "alpha", "bounces", "keltra", "Ärger", "zeta"}) {
    stdfs::create_directories(root / folder);
  }
  for (const char* file : {"Aardvark.txt", "session.json", "B.md", "a.md", "a", "ab"}) {
    write_text(root / file, "");
  }
  const auto tree = read_file_tree(root.path(), root.path());
  // "ärger" sorts after "zeta": UTF-8 bytes of ä are above every ASCII byte.
  EXPECT_EQ(names(tree), (std::vector<std::string>{"alpha", "Beta", "bounces", "keltra", "zeta",
                                                   "Ärger", "a", "a.md", "Aardvark.txt", "ab",
                                                   "B.md", "session.json"}));
}

// README, readme and Readme all lower to "readme", so the comparison finds them equal and the sort
// has to be stable: they must come out as they went in, while "dir" still moves ahead of the
// files.
TEST(FileTree, EqualLowerCasedNamesKeepTheirOrder) {
  std::vector<TreeNode> level{{"b", "b", false, {}}, {"README", "README", false, {}},
                              {"readme", "readme", false, {}}, {"Readme", "Readme", false, {}},
                              {"dir", "dir", true, {}}};
  sort_tree_entries(level);
  EXPECT_EQ(names(level), (std::vector<std::string>{"dir", "b", "README", "readme", "Readme"}));
}

TEST(FileTree, HiddenNamesPathsAndEmptyFolders) {
  TempFolder root;
  write_text(root / ".sorvani" / "state.json", "");
  write_text(root / "keltra" / ".cache" / "x.klx", "");
  write_text(root / "keltra" / "sub" / "reese.klx", "");
  write_text(root / "keltra\\odd.klx", "");  // a backslash inside a Linux name
  stdfs::create_directories(root / "empty");

  const auto tree = read_file_tree(root.path(), root.path());
  ASSERT_EQ(names(tree), (std::vector<std::string>{"empty", "keltra", "keltra\\odd.klx"}));
  // The name keeps its backslash, but the path has it turned into a slash, so this top-level file
  // carries a path that reads as if it lay inside the keltra folder.
  EXPECT_EQ(tree[2].path, "keltra/odd.klx");
  EXPECT_TRUE(tree[0].dir);
  EXPECT_TRUE(tree[0].children.empty());
  const auto& keltra = tree[1];
  // Hiding applies below the top level too: keltra/.cache is dropped along with the file in it.
  ASSERT_EQ(names(keltra.children), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(keltra.children[0].children[0].path, "keltra/sub/reese.klx");

  // The "children" key is written only for a folder that has some, so "empty" ends after its dir
  // flag just as a file does. The backslash in the name is escaped for JSON.
  EXPECT_EQ(write_tree_json(tree),
            R"([{"name":"empty","path":"empty","dir":true},)"
            R"({"name":"keltra","path":"keltra","dir":true,"children":[)"
            R"({"name":"sub","path":"keltra/sub","dir":true,"children":[)"
            R"({"name":"reese.klx","path":"keltra/sub/reese.klx","dir":false}]}]},)"
            R"({"name":"keltra\\odd.klx","path":"keltra/odd.klx","dir":false}])");
  // A sub-folder listed alone keeps paths relative to the root.
  EXPECT_EQ(read_file_tree(root.path(), root / "keltra")[0].path, "keltra/sub");
}

TEST(FileTree, InvalidUtf8NamesAndUnreadableFolders) {
  TempFolder root;
  write_text(root / "bad\xff.klx", "");
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD,
  // and the name can go into JSON.
  EXPECT_EQ(read_file_tree(root.path(), root.path())[0].name, "bad\xEF\xBF\xBD.klx");
  EXPECT_TRUE(read_file_tree(root.path(), root / "missing").empty());
  // Root reads a folder whatever its mode, so the locked case means something only for other
  // users.
  if (::geteuid() != 0) {
    stdfs::create_directories(root / "locked" / "inner");
    ::chmod((root / "locked").c_str(), 0);
    // The tree is read while the folder is closed. The mode is put back before the ASSERT below,
    // which would otherwise leave the test with the folder still locked.
    const auto tree = read_file_tree(root.path(), root.path());
    ::chmod((root / "locked").c_str(), 0755);
    // The two entries are the locked folder, first because folders lead, and the badly named file.
    // A folder that cannot be read is still listed, without its children.
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_TRUE(tree[0].dir);
    EXPECT_TRUE(tree[0].children.empty());
  }
}

TEST(FileTree, LinksAreFollowedInsideTheRootOnlyAndACycleEnds) {
  TempFolder root;
  TempFolder elsewhere;
  write_text(elsewhere / "shared.klx", "");
  write_text(elsewhere / "outside.txt", "");
  write_text(root / "a" / "b" / "x.txt", "");
  // This link leads back to the root from two levels down, so following it without a check would
  // go round forever.
  stdfs::create_directory_symlink(root.path(), root / "a" / "b" / "up");
  stdfs::create_directory_symlink(root / "a" / "b", root / "shortcut");
  stdfs::create_directory_symlink(elsewhere.path(), root / "linked");
  stdfs::create_directory_symlink("/usr", root / "system");
  stdfs::create_symlink(elsewhere / "outside.txt", root / "file-link.txt");
  stdfs::create_symlink(root / "gone", root / "dangling");

  const auto tree = read_file_tree(root.path(), root.path());
  // A link sorts by what it leads to: links to folders stand among the folders, while the file
  // link and the broken one come last among the files.
  ASSERT_EQ(names(tree), (std::vector<std::string>{"a", "linked", "shortcut", "system",
                                                   "dangling", "file-link.txt"}));
  EXPECT_FALSE(tree[4].dir);  // a failed look-up counts as a file
  // Links that lead out of the project are shown, never entered.
  EXPECT_TRUE(tree[1].dir);
  EXPECT_TRUE(tree[1].children.empty());
  EXPECT_TRUE(tree[3].dir);
  EXPECT_TRUE(tree[3].children.empty());
  EXPECT_FALSE(tree[5].dir);
  // A link to a folder of the project is followed.
  EXPECT_EQ(names(tree[2].children), (std::vector<std::string>{"up", "x.txt"}));
  // The path is built from the link's own name, not from a/b where the file really lies.
  EXPECT_EQ(tree[2].children[1].path, "shortcut/x.txt");
  const auto& b = tree[0].children[0];
  ASSERT_EQ(names(b.children), (std::vector<std::string>{"up", "x.txt"}));
  EXPECT_TRUE(b.children[0].dir);
  EXPECT_TRUE(b.children[0].children.empty());  // the cycle is cut here
}

// The tree holds 42 entries: two top folders, 30 files in "many" and ten nested "d" folders under
// "deep".
TEST(FileTree, LimitsCutHugeAndDeepFolders) {
  TempFolder root;
  for (int i = 0; i < 30; ++i) write_text(root / "many" / ("f" + std::to_string(i)), "");
  stdfs::path deep = root / "deep";
  for (int i = 0; i < 10; ++i) deep /= "d";
  stdfs::create_directories(deep);

  // A lambda cannot name itself, so it is handed in as "self" to recurse. It counts the nodes of
  // this level and then those below each of them.
  auto count = [](const std::vector<TreeNode>& level, auto& self) -> std::size_t {
    std::size_t n = level.size();
    for (const auto& node : level) n += self(node.children, self);
    return n;
  };
  const auto whole = read_file_tree(root.path(), root.path());
  EXPECT_EQ(count(whole, count), 2u + 30u + 10u);

  // The first limit counts entries over all levels together, not per folder: 42 are cut to exactly
  // 12. The depth of 64 is out of reach here.
  const auto cut = read_file_tree(root.path(), root.path(), TreeLimits{12, 64});
  EXPECT_EQ(count(cut, count), 12u);

  // With room for 1000 entries only the depth limit can cut, and "deep" sorts before "many", so it
  // is the first node.
  const auto shallow = read_file_tree(root.path(), root.path(), TreeLimits{1000, 3});
  const TreeNode* node = &shallow[0];  // deep
  int levels = 1;
  while (!node->children.empty()) {
    node = &node->children[0];
    ++levels;
  }
  EXPECT_EQ(levels, 4);  // the top level and three below it
  // The last node reached is the third "d", which holds another "d" on disk. At the limit a folder
  // keeps its dir flag and loses its children.
  EXPECT_TRUE(node->dir);
}

TEST(CollectFiles, DepthFirstRegularFilesOnly) {
  TempFolder root;
  write_text(root / "a.txt", "");
  write_text(root / "sub" / "b.txt", "");
  write_text(root / ".hidden" / "c.txt", "");
  write_text(root / ".dot.txt", "");
  stdfs::create_symlink(root / "gone", root / "dangling");
  std::vector<stdfs::path> files;
  // Hidden files, hidden folders with what they hold, and broken links are all left out. Paths are
  // added to the caller's vector.
  ASSERT_TRUE(collect_files_recursive(root.path(), files).ok());
  std::vector<std::string> found;
  for (const auto& f : files) found.push_back(stdfs::relative(f, root.path()).string());
  // The order in which a directory lists its entries is not fixed, so the names are sorted before
  // comparing.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  // A missing start folder is an error here, whereas read_file_tree gives an empty tree for it.
  EXPECT_FALSE(collect_files_recursive(root / "missing", files).ok());
}

// The highest number counts by value, not as text: r7 beats r0003 and gives r0008. Four digits are
// a minimum width, so r9999 leads to r10000. The number after r4294967295 needs more than 32 bits,
// although a name that large is itself ignored when read.
TEST(RevisionNames, NextAfterTheHighest) {
  struct Case {
    std::vector<std::string> entries;
    std::string next;
  } cases[] = {
      {{}, "r0001"},
      {{"r0001", "r0002", "r0010"}, "r0011"},
      {{"r7", "r0003"}, "r0008"},
      {{"r", "rx", "r-1", "r12a", "render", "R5", "r 3"}, "r0001"},
      {{"r+5"}, "r0006"},
      {{"r9999"}, "r10000"},
      {{"r4294967295"}, "r4294967296"},
      {{"r4294967296", "r2"}, "r0003"},  // beyond 32 bits counts for nothing
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // Each case gets a fresh folder, since names left from an earlier one would raise the highest
    // number.
    for (const auto& name : c.entries) stdfs::create_directories(folder / name);
    EXPECT_EQ(next_revision_name(folder.path()), c.next) << ::testing::PrintToString(c.entries);
  }
  TempFolder files;
  write_text(files / "r0041", "");  // a file counts too
  EXPECT_EQ(next_revision_name(files.path()), "r0042");
  // A missing folder counts as one without revisions, so the first name is given instead of an
  // error.
  EXPECT_EQ(next_revision_name(files / "missing"), "r0001");
}

TEST(SetJsonFiles, OnlyWholeJsonDocuments) {
  TempFolder folder;
  write_text(folder / "a.json", "{\"n\":1}\n\t ");
  write_text(folder / "b.JSON", "{}");
  write_text(folder / ".json", "{}");
  write_text(folder / "two.json", "{} {}");
  write_text(folder / "broken.json", "{");
  write_text(folder / "bytes.json", "\"\xff\"");
  write_text(folder / "list.json", "[1]");
  stdfs::create_directories(folder / "dir.json");
  // Just a.json and list.json pass. White space after the document is allowed, but a second
  // document, a cut-off one, bytes that are not UTF-8, a folder, an upper-case extension and a
  // bare ".json" are each skipped without failing the rest.
  auto values = read_set_json_files(folder.path());
  std::vector<std::string> texts;
  for (const auto& v : values) texts.push_back(json::write_value_compact(v));
  // The texts are sorted because the reading order is not fixed; "[" comes before "{" in ASCII.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"[1]", R"({"n":1})"}));
}

// A trailing dot gives an extension that is empty, while a leading dot or no dot gives none at
// all, and the optional keeps the two apart.
TEST(FileExtension, AfterTheLastDotNotLeading) {
  EXPECT_EQ(file_extension("a.tar.gz"), "gz");
  EXPECT_EQ(file_extension("take."), "");
  EXPECT_FALSE(file_extension(".wav").has_value());
  EXPECT_FALSE(file_extension("notes").has_value());
}

}  // namespace
}  // namespace sorvani::files
