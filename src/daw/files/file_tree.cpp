#include "daw/files/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "base/fs/fs.h"
#include "base/json/writer.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "daw/project/folders.h"

namespace sorvani::files {
namespace {

namespace stdfs = std::filesystem;

// A folder's identity, so a link back to an ancestor is recognised.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

std::string slash_path(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

class Listing {
 public:
  // Takes ownership of the open folder descriptor.
  explicit Listing(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir_) ::close(fd);
  }
  ~Listing() {
    if (dir_) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next name other than "." and "..", none at the end.
  const char* next() {
    while (const dirent* entry = ::readdir(dir_)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry->d_name;
    }
    return nullptr;
  }

 private:
  DIR* dir_;
};

// One tree's walk: where the root really is, the folders on the current
// branch, and what is left of the limits.
struct Walk {
  stdfs::path real_root;  // canonical; empty when the root cannot be resolved
  std::vector<FolderId> branch;
  std::size_t entries_left = 0;
  std::size_t depth_left = 0;
  bool cut = false;  // entries were left out
};

// Whether the folder entry `raw` of `folder` may be entered: a link must
// lead to a place inside the root.
bool stays_inside(const Walk& walk, const Listing& listing, const stdfs::path& folder,
                  const char* raw) {
  struct stat own {};
  if (::fstatat(listing.fd(), raw, &own, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(own.st_mode)) return true;
  if (walk.real_root.empty()) return false;
  auto target = fs::real_path(folder / raw);
  return target && fs::lies_within(walk.real_root, *target);
}

// Names are looked up relative to their open folder, so a deep tree costs
// one path step per entry instead of a walk from the root; `folder` is the
// folder's path, kept only to see where links lead.
void read_level(Listing& listing, const stdfs::path& folder, const std::string& prefix,
                Walk& walk, std::vector<TreeNode>& out) {
  while (const char* raw = listing.next()) {
    TreeNode node;
    node.name = text::lossy_utf8(raw);
    if (node.name.starts_with('.')) continue;
    if (walk.entries_left == 0) {
      walk.cut = true;
      break;
    }
    --walk.entries_left;
    node.path = slash_path(prefix.empty() ? node.name : prefix + "/" + node.name);
    struct stat info {};
    // Links followed; an entry whose kind cannot be looked up is a file.
    node.dir = ::fstatat(listing.fd(), raw, &info, 0) == 0 && S_ISDIR(info.st_mode);
    const FolderId id{info.st_dev, info.st_ino};
    if (node.dir && walk.depth_left > 0 &&
        std::find(walk.branch.begin(), walk.branch.end(), id) == walk.branch.end() &&
        stays_inside(walk, listing, folder, raw)) {
      Listing inner(::openat(listing.fd(), raw, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (inner.ok()) {
        walk.branch.push_back(id);
        --walk.depth_left;
        read_level(inner, folder / raw, node.path, walk, node.children);
        ++walk.depth_left;
        walk.branch.pop_back();
      }
    }
    out.push_back(std::move(node));
  }
  sort_tree_entries(out);
}

// The part of `path` below `root`, compared name by name; the whole path
// when it does not lie under the root.
std::string relative_text(const stdfs::path& root, const stdfs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  while (r != root.end() && p != path.end() && *r == *p) {
    ++r;
    ++p;
  }
  if (r != root.end()) return slash_path(fs::display(path));
  stdfs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return slash_path(fs::display(rest));
}

void write_node(json::Writer& writer, const TreeNode& node);

void write_level(json::Writer& writer, const std::vector<TreeNode>& level) {
  writer.begin_array();
  for (const auto& node : level) {
    writer.element();
    write_node(writer, node);
  }
  writer.end_array();
}

void write_node(json::Writer& writer, const TreeNode& node) {
  writer.begin_object();
  writer.key("name");
  writer.string(node.name);
  writer.key("path");
  writer.string(node.path);
  writer.key("dir");
  writer.boolean(node.dir);
  if (!node.children.empty()) {
    writer.key("children");
    write_level(writer, node.children);
  }
  writer.end_object();
}

}  // namespace

std::vector<TreeNode> read_file_tree(const stdfs::path& root, const stdfs::path& folder,
                                     const TreeLimits& limits) {
  std::vector<TreeNode> out;
  Listing listing(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.ok()) return out;
  Walk walk;
  if (auto real_root = fs::real_path(root)) walk.real_root = std::move(*real_root);
  walk.entries_left = limits.entries;
  walk.depth_left = limits.depth;
  struct stat info {};
  if (::fstat(listing.fd(), &info) == 0) walk.branch.push_back({info.st_dev, info.st_ino});
  const std::string prefix = root == folder ? std::string() : relative_text(root, folder);
  read_level(listing, folder, prefix, walk, out);
  if (walk.cut) {
    log::get("sorvani_daemon::files")
        ->warn("{} holds more than {} entries; the file tree lists the first {}",
               fs::display(folder), limits.entries, limits.entries);
  }
  return out;
}

void sort_tree_entries(std::vector<TreeNode>& level) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(level.size());
  for (std::size_t i = 0; i < level.size(); ++i) {
    keys.emplace_back(text::to_lower(level[i].name), i);
  }
  // std::string compares bytes as unsigned, a prefix first.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool a_dir = level[a.second].dir;
    const bool b_dir = level[b.second].dir;
    if (a_dir != b_dir) return a_dir;
    return a.first < b.first;
  });
  std::vector<TreeNode> sorted;
  sorted.reserve(level.size());
  for (const auto& key : keys) sorted.push_back(std::move(level[key.second]));
  level = std::move(sorted);
}

std::string write_tree_json(const std::vector<TreeNode>& tree) {
  json::Writer writer(false);
  write_level(writer, tree);
  return writer.take();
}

Status collect_files_recursive(const stdfs::path& folder, std::vector<stdfs::path>& files) {
  auto listing = fs::list_folder(folder);
  if (!listing) return std::move(listing).error();
  for (const auto& entry : *listing) {
    if (text::is_valid_utf8(entry.name) && entry.name.starts_with('.')) continue;
    std::error_code ec;
    const auto status = stdfs::status(entry.path, ec);
    if (ec) continue;
    if (stdfs::is_directory(status)) {
      (void)collect_files_recursive(entry.path, files);
    } else if (stdfs::is_regular_file(status)) {
      files.push_back(entry.path);
    }
  }
  return {};
}

std::optional<std::uint32_t> revision_number(std::string_view name) {
  if (!name.starts_with('r')) return std::nullopt;
  std::string_view digits = name.substr(1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string next_revision_name(const stdfs::path& folder) {
  std::uint64_t highest = 0;
  if (auto listing = fs::list_folder(folder)) {
    for (const auto& entry : *listing) {
      if (!text::is_valid_utf8(entry.name)) continue;
      if (auto number = revision_number(entry.name)) {
        highest = std::max<std::uint64_t>(highest, *number);
      }
    }
  }
  // Computed in 64 bits, so a folder already holding the largest 32-bit
  // number still gets a name that sorts after it.
  return project::revision_folder_name(highest + 1);
}

std::vector<json::Value> read_set_json_files(const stdfs::path& folder) {
  std::vector<json::Value> out;
  auto listing = fs::list_folder(folder);
  if (!listing) return out;
  for (const auto& entry : *listing) {
    const auto extension = file_extension(entry.name);
    if (!extension || *extension != "json") continue;
    auto text = fs::read_text_file(entry.path);
    if (!text) continue;
    auto value = json::parse_value(*text);
    if (!value.ok()) continue;
    out.push_back(std::move(value).value());
  }
  return out;
}

std::optional<std::string_view> file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace sorvani::files
