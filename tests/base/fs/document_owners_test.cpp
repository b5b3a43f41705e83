#include "base/fs/document_owners.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::fs {
namespace {

using testing::TempFolder;
using testing::write_text;

// A store that only has a name: the registry hands stores out, it never
// calls them.
class NamedStore final : public TextDocumentStore {
 public:
  explicit NamedStore(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  DocumentSave save_text(const Path&, std::string_view, const SaveCheck&) override { return std::nullopt; }

 private:
  std::string name_;
};

bool is_revision(std::string_view name) {
  return name.size() > 1 && name[0] == 'r' &&
         name.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// A file is owned by where it lies once links are resolved, below the
// open project, the project folder of the home that holds it, or the home.
TEST(DocumentOwners, FindsTheOwnerByWhereTheFileLies) {
  TempFolder dir;
  const Path home = dir / "home";
  const Path projects = home / "projects";
  const Path open = dir / "elsewhere" / "song";  // opened from outside the home
  for (const Path& folder : {projects / "other", open}) {
    std::filesystem::create_directories(folder / "bounces" / "r0001");
  }
  std::filesystem::create_directories(home / "sets" / "live");
  std::filesystem::create_symlink(open, dir / "link-to-song");

  NamedStore render("render.json"), session("session.json"), set("set.json"), replaced("first");
  DocumentOwners owners;
  owners.own(DocumentRoot::project, {"bounces", is_revision, "render.json"}, render);
  owners.own(DocumentRoot::project, {"session.json"}, replaced);
  owners.own(DocumentRoot::project, {"session.json"}, session);  // stands in front
  owners.own(DocumentRoot::home, {"sets", +[](std::string_view) { return true; }, "set.json"}, set);

  struct Case {
    Path file;
    std::string owner;  // its name, "" for none
  };
  const Case cases[] = {
      {open / "bounces" / "r0001" / "render.json", "render.json"},
      {dir / "link-to-song" / "bounces" / "r0001" / "render.json", "render.json"},
      {projects / "other" / "bounces" / "r0001" / "render.json", "render.json"},
      {open / "bounces" / "rough" / "render.json", ""},
      {open / "bounces" / "r0001" / "deeper" / "render.json", ""},
      {open / "session.json", "session.json"},
      {open / "notes" / "session.json", ""},
      {home / "sets" / "live" / "set.json", "set.json"},
      {home / "session.json", ""},  // the home is no project
      {dir / "elsewhere" / "session.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    write_text(c.file, "");
    Result<Path> canonical = real_path(c.file);
    ASSERT_TRUE(canonical);
    TextDocumentStore* owner = owners.owner_of(*canonical, roots_of(*canonical, open, home, projects));
    EXPECT_EQ(owner ? owner->name() : "", c.owner);
  }
}

}  // namespace
}  // namespace sorvani::fs
