#pragma once
// Folder readers of the studio: the project file tree the browser's
// explorer draws, a depth-first walk collecting regular files, the next
// render revision folder name and the JSON documents of a folder. Each one
// only reads, and an unreadable entry is passed over rather than failing the
// whole listing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"

namespace sorvani::files {

struct TreeNode {
  std::string name;  // the entry's own name, invalid UTF-8 as U+FFFD
  std::string path;  // relative to the tree's root, parts joined by "/"
  bool dir = false;  // links followed
  std::vector<TreeNode> children;  // empty for a file
};

// How much of a folder a tree lists: a project folder holding a huge
// library, or a deep chain of folders, must not make a reply of many
// megabytes or exhaust a thread's stack.
struct TreeLimits {
  std::size_t entries = 20'000;  // nodes in the whole tree
  std::size_t depth = 64;        // folders below the top; deeper ones show no children
};

// The entries of `folder` and, recursively, of its sub-folders, with paths
// relative to `root`. Names beginning with "." are left out at every level;
// each level has its folders first, then its files, each group ordered by
// the lower-cased name (ties in listing order). An unlistable folder gives
// an empty list. Links are followed only while they stay inside `root`: a
// link that leads out of it (to /usr, to the producer's sample library) is
// listed, but as a folder without children, like a folder reached again
// through a link on its own branch, so a link cycle cannot make the tree
// endless either. Past the limits, further entries are left out (and the
// log says so).
std::vector<TreeNode> read_file_tree(const std::filesystem::path& root,
                                     const std::filesystem::path& folder,
                                     const TreeLimits& limits = {});

// Orders one level as read_file_tree does (stable).
void sort_tree_entries(std::vector<TreeNode>& level);

// The compact JSON array of a tree: {"name","path","dir","children"} per
// node, "children" only when not empty.
std::string write_tree_json(const std::vector<TreeNode>& tree);

// Appends the path of every regular file below `folder`, depth first in
// listing order, passing over names beginning with "." (when the name is
// valid UTF-8). Fails only when `folder` itself cannot be listed.
Status collect_files_recursive(const std::filesystem::path& folder,
                               std::vector<std::filesystem::path>& files);

// "r" and one more than the highest revision number among the entries of
// `folder` named "r<unsigned 32-bit number>", zero-padded to four digits:
// r0001 for an empty, missing or unreadable folder.
std::string next_revision_name(const std::filesystem::path& folder);

// The revision number a name like "r0042" or "r+5" stands for; none for
// any other name.
std::optional<std::uint32_t> revision_number(std::string_view name);

// The documents of the readable, well-formed ".json" files of `folder`
// (extension exactly "json"), in listing order. Anything that cannot be
// read or parsed is passed over.
std::vector<json::Value> read_set_json_files(const std::filesystem::path& folder);

// The text after the last "." of a file name when that "." is not the first
// character; none otherwise. "take." has the empty extension.
std::optional<std::string_view> file_extension(std::string_view name);

}  // namespace sorvani::files
