#pragma once
// Where the studio writes: the roots (its home, each project) beneath which
// the file layer resolves every write, rename and removal without
// following a link. A link left under a folder of the studio's (by a
// restore, a sync client, another program, or swapped in while a write
// runs) would otherwise send what the studio writes, and what its sweeps
// remove, into whatever folder it points at.
//
// A path below a guarded root is reached from a descriptor of the root:
// the kernel resolves it beneath that descriptor refusing every link
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or, where the
// kernel has no openat2, each name is opened from the one before with
// O_NOFOLLOW. The file is then created, renamed or removed in the folder
// so reached (openat, renameat, unlinkat), and written through its own
// descriptor, never by its path again. A link anywhere below the root
// fails the call with "Too many levels of symbolic links (os error 40)".
//
// The root itself is taken as given, links and all, and reached as the
// system reaches its spelling (a ".." after a link in it leads beside the
// link's target, never where the spelling would shorten to): a producer
// may keep a project behind a link of theirs. So may each folder of a root's nested
// folder (a project in the home's "projects"). A path below no guarded
// root (a file of the producer's, a test's folder) is reached as given.
//
// The file layer (fs.h, own_folder.h, fresh_folder.h) is built on this;
// code elsewhere writes, renames and removes through that layer, never with
// its own system calls.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "base/fs/fs.h"

namespace sorvani::fs {

// A root registered for as long as this lives.
class GuardedRoot {
 public:
  GuardedRoot() = default;
  GuardedRoot(GuardedRoot&& other) noexcept : ids_(std::move(other.ids_)) { other.ids_.clear(); }
  GuardedRoot& operator=(GuardedRoot&& other) noexcept;
  GuardedRoot(const GuardedRoot&) = delete;
  GuardedRoot& operator=(const GuardedRoot&) = delete;
  ~GuardedRoot();

 private:
  friend GuardedRoot guard_beneath(const std::filesystem::path&, std::string_view);
  std::vector<std::uint64_t> ids_;
};

// Guards `root`: every path below it is resolved beneath it, without
// links. `nested`, when given, names a folder just below the root each of
// whose folders is a root of its own, taken as given (the home's
// "projects"). The root is known by the spelling given and, when it
// exists, by its canonical one, so a path either way is guarded. Roots may
// lie inside each other; the innermost holds.
[[nodiscard]] GuardedRoot guard_beneath(const std::filesystem::path& root,
                                        std::string_view nested = {});

// Whether `path` lies below a guarded root (beneath it, not the root).
bool is_guarded(const std::filesystem::path& path);

// The refusal of a path that holds a NUL byte, which the system would cut
// short and so read or write another file than the one named.
inline constexpr std::string_view kNulInPath = "path contains a NUL byte";
bool holds_nul(const std::filesystem::path& path);

enum class Missing {
  fail,  // a folder that is not there fails, "No such file or directory"
  make,  // missing folders are made
};

// The folder `folder`, open (O_PATH) beneath its root, every part made when
// missing and asked to (the last one with exactly `mode` when given).
// Failures are the system's text: a link in the way "Too many levels of
// symbolic links (os error 40)", a file in place of the folder itself
// "File exists (os error 17)" when making and else, like a file in place
// of a folder above it, "Not a directory (os error 20)".
Result<Descriptor> open_folder(const std::filesystem::path& folder, Missing missing = Missing::fail,
                               std::optional<mode_t> mode = std::nullopt);

// A name in an open folder: where a file is created, renamed or removed.
struct Placed {
  Descriptor folder;  // O_PATH
  std::string name;   // one name, never "." or ".."
};

// The folder holding `path`, opened as open_folder opens it, and the
// path's last name.
Result<Placed> place(const std::filesystem::path& path, Missing missing = Missing::fail);

// The kernel's resolver (openat2) where the kernel has it, else the walk a
// name at a time. Tests choose the walk to prove it on a kernel that has
// both.
enum class Resolver { kernel, names };
void use_resolver(Resolver resolver);
Resolver resolver_in_use();

}  // namespace sorvani::fs
