/*
 * Checks how a path sent by a client is turned into a file inside the project or refused. A table
 * pairs each path with its expected result, and the test runs every row as written and again with
 * backslashes, which must give the same answer. No file is created, so the rows are decided by the
 * text of the path.
 */
#include "daw/files/project_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace sorvani::files {
namespace {

struct ResolveCase {
  std::string relative;
  std::optional<std::string> expected;  // relative to the project; nothing when refused
};

// Works on its own copy, so the row keeps its slashes for the other spelling.
std::string with_backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

TEST(ResolveProjectFile, AdmitsOnlyEditableFilesInsideTheProject) {
  const std::filesystem::path project = "/home/p/projects/song";
  // Empty and "." steps are dropped inside a path, yet a leading "./" is refused, as is ".."
  // anywhere, even where "a/../b.md" would stay inside. The last extension decides, in either
  // case.
  const std::vector<ResolveCase> cases = {
      {"programs/bass.klx", "programs/bass.klx"},
      {"notes/README.MD", "notes/README.MD"},
      {"Notes.Txt", "Notes.Txt"},
      {"a//b.md", "a/b.md"},
      {"a/./b.md", "a/b.md"},
      {"a/b.md/", "a/b.md"},
      {"session.json", "session.json"},
      {"plans/example.plan", "plans/example.plan"},
      {"archive.tar.json", "archive.tar.json"},
      {"x.drn", "x.drn"},
      {"cfg.TOML", "cfg.TOML"},
      {"./b.md", std::nullopt},
      {"a/../b.md", std::nullopt},
      {"../x.md", std::nullopt},
      {"a/..", std::nullopt},
      {"/x.md", std::nullopt},
      {"//server/share/x.md", std::nullopt},
      {"C:x.md", std::nullopt},
      {"C:/x.md", std::nullopt},
      {".sorvani/tags/graph.json", std::nullopt},
      {"a/.hidden.md", std::nullopt},
      {"master.wav", std::nullopt},
      {"Makefile", std::nullopt},
      {"a.", std::nullopt},
      {".md", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      // A NUL would cut the name at the system call: "master.wav" would be
      // written while "md" was checked.
      {std::string("master.wav\0.md", 14), std::nullopt},
  };
  for (const ResolveCase& c : cases) {
    for (const std::string& relative : {c.relative, with_backslashes(c.relative)}) {
      SCOPED_TRACE("relative path: " + relative);
      auto resolved = resolve_project_file(project, relative);
      if (!c.expected) {
        // The message is built only when the check fails, so there is a path to print whenever it
        // is read.
        EXPECT_FALSE(resolved.has_value()) << resolved->string();
      } else {
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(*resolved, project / *c.expected);
      }
    }
  }
}

}  // namespace
}  // namespace sorvani::files
