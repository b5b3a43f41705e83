#pragma once
// A fresh folder under the system's temporary folder (TMPDIR when set),
// removed with all it holds when the test ends.

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvani::testing {

class TempFolder {
 public:
  // Throws when no folder can be made, which fails the test that asked.
  TempFolder();
  // Removes the folder even where a test took away its own rights to it.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // The path of `name` inside the folder, as text.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace sorvani::testing
