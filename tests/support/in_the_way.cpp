/*
 * Puts an obstacle of one of four kinds at a path below a root, and later tells whether it is
 * untouched. Both functions parse the same case line through read_line, so they agree on kind and
 * path, and the two text constants written by the first are what the second compares against.
 */
#include "support/in_the_way.h"

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "support/files.h"

namespace sorvani::testing {
namespace {

struct InTheWay {
  std::string kind;
  std::filesystem::path path;
};

InTheWay read_line(const std::filesystem::path& root, std::string_view line) {
  // Only the first space splits, so a path may hold spaces: "file a b" gives kind "file" and path
  // "a b".
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) throw std::invalid_argument("no path in: " + std::string(line));
  return {std::string(line.substr(0, space)), root / std::string(line.substr(space + 1))};
}

constexpr std::string_view kFileText = "in the way\n";
constexpr std::string_view kKeptText = "kept\n";

}  // namespace

void put_in_the_way(const std::filesystem::path& root, std::string_view line) {
  const InTheWay way = read_line(root, line);
  std::filesystem::create_directories(way.path.parent_path());
  if (way.kind == "file") {
    write_text(way.path, kFileText);
  } else if (way.kind == "folder") {
    write_text(way.path / "keep", kKeptText);
  } else if (way.kind == "fifo") {
    if (::mkfifo(way.path.c_str(), 0600) != 0) {
      throw std::system_error(errno, std::generic_category(), way.path.string());
    }
  } else if (way.kind == "link") {
    std::filesystem::create_symlink(way.path.parent_path() / "nowhere", way.path);
  } else {
    throw std::invalid_argument("nothing of the kind: " + way.kind);
  }
}

bool still_in_the_way(const std::filesystem::path& root, std::string_view line) {
  const InTheWay way = read_line(root, line);
  // symlink_status does not follow links, so a link put in place of the file or folder counts as a
  // change.
  const std::filesystem::file_status status = std::filesystem::symlink_status(way.path);
  if (way.kind == "file") {
    return std::filesystem::is_regular_file(status) && read_text(way.path) == kFileText;
  }
  if (way.kind == "folder") {
    return std::filesystem::is_directory(status) && read_text(way.path / "keep") == kKeptText;
  }
  if (way.kind == "fifo") return std::filesystem::is_fifo(status);
  // exists follows the link, so a write through it that created "nowhere" makes this false.
  return std::filesystem::is_symlink(status) && !std::filesystem::exists(way.path);
}

}  // namespace sorvani::testing
