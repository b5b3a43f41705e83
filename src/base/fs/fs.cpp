#include "base/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <limits>
#include <optional>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/fs/beneath.h"
#include "base/text/text.h"

namespace sorvani::fs {
namespace {

// Closes a descriptor when the scope ends, unless released.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int out = fd;
    fd = -1;
    return out;
  }
};

Error current_os_error() { return os_error(errno); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return current_os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_status();
}

Error too_large(std::uint64_t max_bytes) {
  return fail("file is larger than " + std::to_string(max_bytes) +
              " bytes, the most that is read at once");
}

Path folder_of(const Path& target) {
  Path parent = target.parent_path();
  return parent.empty() ? Path(".") : parent;
}

// Flushes a folder's entries (the rename) to disk. Some file systems do not
// support this; the rename has happened either way, so this is best effort.
void sync_folder(const Descriptor& folder) {
  Descriptor readable(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) ::fsync(readable.fd());
}

// A name of its own for each write, in the target's folder: "." and the
// target's name, then the process id, a counter and random bits, so two
// writers of one target (two threads, or two studios on one home) never
// share or unlink each other's temporary file. The leading dot keeps it out
// of file listings while it exists.
std::string unique_temporary_name(const std::string& target_name) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%llu-%08llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1)),
                static_cast<unsigned long long>(random & 0xffffffffu));
  return "." + target_name + suffix;
}

Path unique_temporary_for(const Path& target) {
  return folder_of(target) / unique_temporary_name(target.filename().string());
}

// Creates the temporary file exclusively in the target's folder (never
// through a link or over another writer's file) and writes and flushes the
// bytes into it.
Status write_temporary(const Placed& at, const std::string& temp, std::string_view bytes,
                       const WriteOptions& options) {
  FdGuard file{::openat(at.folder.fd(), temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        options.mode.value_or(0666))};
  if (file.fd < 0) return current_os_error();
  // The creation mode is reduced by the umask, so set it outright.
  if (options.mode && ::fchmod(file.fd, *options.mode) != 0) return current_os_error();
  if (Status written = write_all(file.fd, bytes); !written) return written;
  if (::fsync(file.fd) != 0) return current_os_error();
  if (::close(file.release()) != 0) return current_os_error();
  return ok_status();
}

// Moves `from` to `to` unless `to` exists. File systems without the
// no-replace rename get a hard link instead, which refuses an existing
// target as well.
Status move_without_replacing(int from_folder, const std::string& from, int to_folder,
                              const std::string& to) {
  if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) {
    return ok_status();
  }
  const int error_number = errno;
  if (error_number != EINVAL && error_number != ENOSYS) return os_error(error_number);
  if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) return current_os_error();
  ::unlinkat(from_folder, from.c_str(), 0);
  return ok_status();
}

Status replace_in(const Placed& at, const std::string& from) {
  if (::renameat(at.folder.fd(), from.c_str(), at.folder.fd(), at.name.c_str()) != 0) {
    return current_os_error();
  }
  return ok_status();
}

Status move_new_in(const Placed& at, const std::string& from) {
  return move_without_replacing(at.folder.fd(), from, at.folder.fd(), at.name);
}

// Writes the temporary file and moves it into place with `move`, all in
// the one folder reached once; on any failure the temporary file is
// removed and the target is as it was.
template <class Move>
Status write_through_temporary(const Path& target, std::string_view bytes,
                               const WriteOptions& options, Move move) {
  Result<Placed> at = place(target);
  if (!at) return std::move(at).error();
  const std::string temp = unique_temporary_name(at->name);
  Status written = write_temporary(*at, temp, bytes, options);
  if (written) written = move(*at, temp);
  if (!written) {
    ::unlinkat(at->folder.fd(), temp.c_str(), 0);
    return written;
  }
  sync_folder(at->folder);
  return ok_status();
}

// Whether a file of this kind may be opened under a file's name. A FIFO
// or a socket never: the open would wait for a reader that may never
// come. A device only outside the studio's roots, where a command's
// output named by its user may be one (/dev/null, /dev/full); below them
// every name the studio writes is a file of its own.
bool writable_kind(mode_t mode, bool guarded) {
  return S_ISREG(mode) || (S_ISCHR(mode) && !guarded);
}

// Fails unless `name` in `folder` is missing or of a writable kind: a
// FIFO, a socket or (below a guarded root) a device under a file's name is
// kNotARegularFile, a folder EISDIR.
Status regular_or_missing(int folder, const std::string& name, bool guarded) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || writable_kind(info.st_mode, guarded) ||
      S_ISLNK(info.st_mode)) {
    return ok_status();  // missing, a file, or a link the open refuses itself
  }
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  return fail(std::string(kNotARegularFile));
}

// A file below a guarded root that has another name too (a hard link
// made by a restore, a sync client or another program) is shared with
// wherever that name lies: written where it stands, the file outside
// would change with it. Such a file is refused with "Too many links (os
// error 31)"; one replaced whole (a temporary and a rename) only loses the
// shared name, and is never refused.
Status shared_elsewhere(const Path& path, const struct stat& info) {
  if (info.st_nlink > 1 && is_guarded(path)) return os_error(EMLINK);
  return ok_status();
}

// The names a folder open by descriptor holds, without "." and "..".
Result<std::vector<std::string>> names_in(const Descriptor& folder) {
  struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
  };
  const int readable = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return current_os_error();
  std::unique_ptr<DIR, CloseListing> listing(::fdopendir(readable));
  if (!listing) {
    const int failed = errno;
    ::close(readable);
    return os_error(failed);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Removes `name` from the folder and, when it is a folder, all it holds;
// a link is removed itself, never entered. Gives the errno of the first
// failure, 0 when all went.
int remove_all_at(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
  Descriptor inner(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inner.valid()) return errno;
  Result<std::vector<std::string>> names = names_in(inner);
  int failed = names ? 0 : EIO;
  if (names) {
    for (const std::string& entry : *names) {
      if (const int refused = remove_all_at(inner.fd(), entry); refused != 0 && refused != ENOENT) {
        failed = refused;
      }
    }
  }
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && failed == 0) failed = errno;
  return failed;
}

bool lies_within_text(const std::string& root, const std::string& path) {
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

Result<std::string> real_path_text(const Path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return current_os_error();
  return std::string(resolved.get());
}

bool is_drive_prefix(std::string_view segment) {
  if (segment.size() < 2 || segment[1] != ':') return false;
  const char c = segment[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The lexical checks of `confine`; on success the path's names in order.
Result<std::vector<std::string>> split_relative(std::string_view relative,
                                                const ConfineOptions& options) {
  if (relative.empty()) return fail("path is empty");
  if (relative.find('\0') != std::string_view::npos) return fail("path contains a NUL byte");
  if (relative.find('\\') != std::string_view::npos) return fail("path contains a backslash");
  if (relative.front() == '/') return fail("path is absolute");
  if (is_drive_prefix(relative)) return fail("path names a drive");
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view name = relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (name.empty()) return fail("path has an empty segment");
    if (name == "." || name == "..") return fail("path contains \".\" or \"..\"");
    if (name.front() == '.' && !options.allow_hidden) return fail("path names a hidden file");
    names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return names;
}

Error leads_outside() { return fail("path leads outside its folder"); }

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

namespace {

// The number of "(os error N)" closing an os_error's text; 0 for any other.
int number_in_text(std::string_view text) {
  constexpr std::string_view kMark = "(os error ";
  const std::size_t at = text.rfind(kMark);
  if (at == std::string_view::npos || !text.ends_with(')')) return 0;
  int number = 0;
  for (const char c : text.substr(at + kMark.size(), text.size() - at - kMark.size() - 1)) {
    if (c < '0' || c > '9' || number > 100000) return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// What the producer can do about a refusal; `again` ends it ("save again").
// kNoRegularFile stands for a name that holds something other than a file.
constexpr int kNoRegularFile = -1;

std::string remedy(int error_number, FileUse use) {
  const std::string again = use == FileUse::save ? "save again" : "try again";
  if (use == FileUse::read) {
    switch (error_number) {
      case kNoRegularFile: return "something other than a file has that name: put the file there instead, then " + again;
      case ENOENT: return "it is not there: check its name or put it back, then " + again;
      case EISDIR: return "a folder has that name: put the file there instead, then " + again;
      case ELOOP: return "a link stands in its way, and the studio follows none in its own folders: put the file itself there, then " + again;
      case EACCES:
      case EPERM: return "the studio may not read it: give it read access, then " + again;
      default: break;
    }
  }
  switch (error_number) {
    case kNoRegularFile: return "something other than a file has that name: move it away, then " + again;
    case EISDIR: return "a folder has that name: move it away, then " + again;
    case ENOTDIR: return "a file stands where its folder belongs: move it away, then " + again;
    case ELOOP: return "a link stands in its way, and the studio writes through none: put a real folder or file there in its place, then " + again;
    case ENOENT: return "its folder is gone: make it again, then " + again;
    case EEXIST: return "a file has that name already: move it away, then " + again;
    case ENOSPC:
    case EDQUOT: return "the disk is full: free some space, then " + again;
    case EFBIG: return "it is larger than the disk or the system allows: free some space or lift the limit, then " + again;
    case EACCES:
    case EPERM: return "the studio may not write there: give it write access to that folder, then " + again;
    case EROFS: return "the disk is read-only: make it writable, then " + again;
    case ENAMETOOLONG: return "its name is too long for the disk: use a shorter one";
    case EMLINK: return "the file has another name elsewhere too (a hard link), and the studio writes into no file it shares: move it away, then " + again;
    default: return "check the disk, then " + again;
  }
}

// The error numbers whose remedies differ, and one that stands for the rest.
constexpr int kToldNumbers[] = {kNoRegularFile, EISDIR, ENOTDIR, ENOENT,       EEXIST, ENOSPC,
                                EFBIG,          EACCES, EROFS,   ENAMETOOLONG, ELOOP,  EMLINK, EIO};

// True when `text` ends in one of the remedies above: it was told already.
bool says_what_to_do(std::string_view text) {
  for (const FileUse use : {FileUse::save, FileUse::write, FileUse::read}) {
    for (const int number : kToldNumbers) {
      if (text.ends_with("; " + remedy(number, use))) return true;
    }
  }
  return false;
}

bool names_no_regular_file(std::string_view text) {
  return text == kNotARegularFile || text.ends_with(": " + std::string(kNotARegularFile));
}

// The error number a failure's remedy is chosen by; 0 for any other failure.
int failure_number(std::string_view text) {
  return names_no_regular_file(text) ? kNoRegularFile : number_in_text(text);
}

// The failures whose name is held by something of the wrong kind.
constexpr int kNameHeldNumbers[] = {kNoRegularFile, EISDIR, ENOTDIR, EEXIST};

bool names_held_name(std::string_view text) {
  for (const int number : kNameHeldNumbers) {
    if (failure_number(text) == number) return true;
    for (const FileUse use : {FileUse::save, FileUse::write, FileUse::read}) {
      if (text.ends_with("; " + remedy(number, use))) return true;
    }
  }
  return false;
}

// The kind a told failure keeps: the one it had, unless it said none or
// blamed the studio for a name something else holds.
ErrorKind kept_kind(ErrorKind kind, std::string_view text) {
  if ((kind == ErrorKind::unspecified || kind == ErrorKind::internal) && names_held_name(text)) {
    return ErrorKind::conflict;
  }
  return kind;
}

}  // namespace

ErrorKind told_failure_kind(std::string_view failure, ErrorKind otherwise) {
  return names_held_name(failure) ? ErrorKind::conflict : otherwise;
}

int os_error_number(const Error& error) { return number_in_text(error.message); }

std::string save_failure_text(std::string_view file, std::string_view failure, FileUse use) {
  if (says_what_to_do(failure)) return std::string(failure);
  return std::string(file) + ": " + std::string(failure) + "; " +
         remedy(failure_number(failure), use);
}

std::string shown_path(const Path& root, const Path& file) {
  if (!root.empty()) {
    const Path below = file.lexically_relative(root);
    if (!below.empty() && *below.begin() != ".." && below != ".") return display(below);
  }
  return display(file);
}

Error save_failure(const Path& root, const Path& file, Error failure, FileUse use) {
  std::string said = failure.one_line();
  // A reader or writer that named the file itself said it with the whole
  // path; the file is told once, as the producer knows it.
  const std::string whole = display(file) + ": ";
  const bool named = said.starts_with(whole);
  if (named) said.erase(0, whole.size());
  const bool told = says_what_to_do(said);
  if (!told && failure_number(said) == 0) return failure;
  if (told && !named) {
    // Told already by a writer that knew only the whole path: a file below
    // `root` is named from there.
    const std::string inside = root.empty() ? std::string() : display(root) + "/";
    if (!inside.empty() && failure.message.starts_with(inside)) failure.message.erase(0, inside.size());
    failure.kind = kept_kind(failure.kind, said);
    return failure;
  }
  // A file that cannot be read may be the producer's to mend; a write
  // that fails is the studio's.
  const bool unsaid = failure.kind == ErrorKind::unspecified && use != FileUse::read;
  const std::string shown = shown_path(root, file);
  return Error(kept_kind(unsaid ? ErrorKind::internal : failure.kind, said),
               told ? shown + ": " + said : save_failure_text(shown, said, use));
}

namespace {

// Reads what is left of an open file, within the ceiling.
Result<std::string> read_open_file(int fd, std::uint64_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return current_os_error();
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return too_large(max_bytes);
  }
  std::string bytes;
  if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return current_os_error();
    }
    if (got == 0) break;
    // The file may grow while it is read, and pipes or device files have no
    // size at all: the ceiling holds for what is actually read.
    if (bytes.size() + static_cast<std::uint64_t>(got) > max_bytes) return too_large(max_bytes);
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

Result<std::string> checked_utf8(Result<std::string> bytes) {
  if (!bytes) return bytes;
  if (!text::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace

Result<std::string> read_any_file(const Path& path, std::uint64_t max_bytes) {
  if (holds_nul(path)) return fail(std::string(kNulInPath));
  FdGuard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return current_os_error();
  return read_open_file(file.fd, max_bytes);
}

namespace {

// A descriptor opened without waiting (O_NONBLOCK), kept when it names a
// regular file, which is then read blocking as usual.
Result<ReadOnlyFile> regular_file_only(ReadOnlyFile file) {
  if (file.fd() < 0) return current_os_error();
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return current_os_error();
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return current_os_error();
  }
  return file;
}

// Without O_NONBLOCK, opening a FIFO waits for a writer that may never
// come; with it the open returns at once and the kind is checked.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

Result<ReadOnlyFile> open_regular_file(const Path& path) {
  if (holds_nul(path)) return fail(std::string(kNulInPath));
  return regular_file_only(ReadOnlyFile(::open(path.c_str(), kReadFlags)));
}

Result<ReadOnlyFile> open_own_file(const Path& path) {
  if (!is_guarded(path)) return open_regular_file(path);
  Result<Placed> at = place(path);
  if (!at) return std::move(at).error();
  return regular_file_only(ReadOnlyFile(::openat(at->folder.fd(), at->name.c_str(), kReadFlags | O_NOFOLLOW)));
}

Result<std::string> read_file(const Path& path, std::uint64_t max_bytes) {
  Result<ReadOnlyFile> file = open_regular_file(path);
  if (!file) return std::move(file).error();
  return read_open_file(file->fd(), max_bytes);
}

Result<std::string> read_text_file(const Path& path, std::uint64_t max_bytes) {
  return checked_utf8(read_file(path, max_bytes));
}

Result<std::string> read_own_file(const Path& path, std::uint64_t max_bytes) {
  Result<ReadOnlyFile> file = open_own_file(path);
  if (!file) return std::move(file).error();
  return read_open_file(file->fd(), max_bytes);
}

Result<std::string> read_file_in(const Descriptor& folder, std::string_view name, std::uint64_t max_bytes) {
  const std::string one(name);
  if (one.empty() || one == "." || one == ".." || one.find('/') != std::string::npos) return os_error(EINVAL);
  if (one.find('\0') != std::string::npos) return fail(std::string(kNulInPath));
  Result<ReadOnlyFile> file =
      regular_file_only(ReadOnlyFile(::openat(folder.fd(), one.c_str(), kReadFlags | O_NOFOLLOW)));
  if (!file) return std::move(file).error();
  return read_open_file(file->fd(), max_bytes);
}

Result<std::string> read_own_text_file(const Path& path, std::uint64_t max_bytes) {
  return checked_utf8(read_own_file(path, max_bytes));
}

Result<std::string> read_regular_file(const Path& path, std::uint64_t max_bytes) {
  return read_file(path, max_bytes);
}

Result<std::string> read_regular_text_file(const Path& path, std::uint64_t max_bytes) {
  return read_text_file(path, max_bytes);
}

Path temporary_path_for(const Path& target) { return unique_temporary_for(target); }

Status move_new_into_place(const Path& temporary, const Path& target) {
  Result<Placed> from = place(temporary);
  if (!from) return std::move(from).error();
  Result<Placed> to = place(target);
  if (!to) return std::move(to).error();
  return move_without_replacing(from->folder.fd(), from->name, to->folder.fd(), to->name);
}

Status write_file_atomic(const Path& target, std::string_view bytes,
                         const WriteOptions& options) {
  return write_through_temporary(target, bytes, options, replace_in);
}

Status write_new_file(const Path& target, std::string_view bytes, const WriteOptions& options) {
  Result<Placed> at = place(target);
  if (!at) return std::move(at).error();
  struct stat info {};
  if (::fstatat(at->folder.fd(), at->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return os_error(EEXIST);
  }
  return write_through_temporary(target, bytes, options, move_new_in);
}

Status append_to_file(const Path& target, std::string_view bytes, const WriteOptions& options) {
  Result<Placed> at = place(target);
  if (!at) return std::move(at).error();
  // Checked before the open as well: opening a FIFO for writing, even
  // without waiting, would wake a reader someone has parked on it.
  struct stat info {};
  if (::fstatat(at->folder.fd(), at->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    return fail(std::string(kNotARegularFile));
  }
  FdGuard file{::openat(at->folder.fd(), at->name.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                            O_NOCTTY,
                        options.mode.value_or(0666))};
  if (file.fd < 0) return current_os_error();
  if (::fstat(file.fd, &info) != 0) return current_os_error();
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
  if (Status own = shared_elsewhere(target, info); !own) return own;
  if (options.mode && info.st_size == 0 && ::fchmod(file.fd, *options.mode) != 0) {
    return current_os_error();
  }
  std::string text;
  if (info.st_size > 0) {
    char last = '\n';
    if (::pread(file.fd, &last, 1, info.st_size - 1) != 1) return current_os_error();
    if (last != '\n') text += '\n';
  }
  text.append(bytes);
  if (Status written = write_all(file.fd, text); !written) return written;
  if (::fsync(file.fd) != 0) return current_os_error();
  if (::close(file.release()) != 0) return current_os_error();
  return ok_status();
}

Result<Descriptor> open_file(const Path& path, int flags, mode_t mode) {
  Result<Placed> at = place(path);
  if (!at) return std::move(at).error();
  if (flags & (O_DIRECTORY | O_PATH)) {
    Descriptor folder(::openat(at->folder.fd(), at->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!folder.valid()) return current_os_error();
    return folder;
  }
  // Anything but a file of a writable kind is refused before the open,
  // which would wait on a FIFO for a reader that may never come.
  const bool guarded = is_guarded(path);
  if (Status kind = regular_or_missing(at->folder.fd(), at->name, guarded); !kind) return std::move(kind).error();
  // Opened without waiting and without truncating: what stands there is
  // checked first, and a file the studio may not write into keeps its
  // bytes.
  const int opening = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  Descriptor file(::openat(at->folder.fd(), at->name.c_str(), opening, mode));
  if (!file.valid()) return current_os_error();
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return current_os_error();
  if (!writable_kind(info.st_mode, guarded)) return fail(std::string(kNotARegularFile));
  const bool writes = (flags & (O_WRONLY | O_RDWR | O_TRUNC | O_APPEND)) != 0;
  if (writes) {
    if (Status own = shared_elsewhere(path, info); !own) return std::move(own).error();
  }
  if ((flags & O_TRUNC) && S_ISREG(info.st_mode) && ::ftruncate(file.fd(), 0) != 0) return current_os_error();
  if (!(flags & O_NONBLOCK)) {
    const int now = ::fcntl(file.fd(), F_GETFL);
    if (now < 0 || ::fcntl(file.fd(), F_SETFL, now & ~O_NONBLOCK) != 0) return current_os_error();
  }
  return file;
}

Status remove_file(const Path& path) {
  Result<Placed> at = place(path);
  if (!at) return std::move(at).error();
  struct stat info {};
  if (::fstatat(at->folder.fd(), at->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return current_os_error();
  }
  const int flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
  if (::unlinkat(at->folder.fd(), at->name.c_str(), flags) != 0) return current_os_error();
  return ok_status();
}

Status remove_tree(const Path& path) {
  Result<Placed> at = place(path);
  if (!at) return std::move(at).error();
  if (const int failed = remove_all_at(at->folder.fd(), at->name); failed != 0) return os_error(failed);
  return ok_status();
}

std::string random_name_tail() {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};
    const unsigned seed = counter.fetch_add(1) * 2654435761u ^ static_cast<unsigned>(::getpid());
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string tail;
  for (const unsigned char byte : bytes) tail += kLetters[byte % kLetters.size()];
  return tail;
}

Result<NewFile> create_unique_file(const Path& folder, std::string_view prefix, mode_t mode) {
  Result<Descriptor> at = open_folder(folder, Missing::make);
  if (!at) return std::move(at).error();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = std::string(prefix) + random_name_tail();
    Descriptor file(::openat(at->fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.valid()) return NewFile{folder / name, std::move(file)};
    if (errno != EEXIST) return current_os_error();
  }
  return os_error(EEXIST);
}

Status copy_into_new_file(const Path& from, const Path& to) {
  Result<ReadOnlyFile> source = open_regular_file(from);
  if (!source) return std::move(source).error();
  Result<Descriptor> target = open_file(to, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!target) return std::move(target).error();
  char chunk[65536];
  while (true) {
    const ssize_t got = ::read(source->fd(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return current_os_error();
    if (got == 0) break;
    if (Status written = write_all(target->fd(), std::string_view(chunk, static_cast<std::size_t>(got)));
        !written) {
      return written;
    }
  }
  if (::fsync(target->fd()) != 0) return current_os_error();
  return ok_status();
}

Status rename_path(const Path& from, const Path& to) {
  Result<Placed> source = place(from);
  if (!source) return std::move(source).error();
  Result<Placed> target = place(to);
  if (!target) return std::move(target).error();
  if (::renameat(source->folder.fd(), source->name.c_str(), target->folder.fd(), target->name.c_str()) != 0) {
    return current_os_error();
  }
  return ok_status();
}

Status make_folder(const Path& path, mode_t mode) {
  Result<Placed> at = place(path);
  if (!at) return std::move(at).error();
  if (::mkdirat(at->folder.fd(), at->name.c_str(), mode) != 0) return current_os_error();
  return ok_status();
}

namespace {

// The writer's process id when `name` is one of unique_temporary_for's
// names: ".", the target's name, ".tmp-", then digits, "-", digits, "-"
// and eight hex digits.
std::optional<long> temporary_writer(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  const std::size_t tmp = name.rfind(".tmp-");
  if (tmp == std::string_view::npos || tmp < 2) return std::nullopt;
  std::string_view rest = name.substr(tmp + 5);
  auto digits = [&rest](std::size_t at_least, std::size_t at_most, bool hex) {
    std::size_t n = 0;
    while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) ||
                               (hex && std::isxdigit(static_cast<unsigned char>(rest[n]))))) {
      ++n;
    }
    if (n < at_least || n > at_most) return std::string_view();
    std::string_view taken = rest.substr(0, n);
    rest.remove_prefix(n);
    return taken;
  };
  const std::string_view pid = digits(1, 10, false);
  if (pid.empty() || rest.empty() || rest.front() != '-') return std::nullopt;
  rest.remove_prefix(1);
  if (digits(1, 20, false).empty() || rest.empty() || rest.front() != '-') return std::nullopt;
  rest.remove_prefix(1);
  if (digits(8, 8, true).empty() || !rest.empty()) return std::nullopt;
  return std::stol(std::string(pid));
}

bool process_runs(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

Result<FileLock> lock_file_with(const Path& path, int operation) {
  Result<Placed> at = place(path);
  if (!at) return std::move(at).error();
  const int fd = ::openat(at->folder.fd(), at->name.c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return current_os_error();
  FileLock lock(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return current_os_error();
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
  while (::flock(fd, operation) != 0) {
    if (errno == EWOULDBLOCK) return fail(ErrorKind::conflict, "held by another writer");
    if (errno != EINTR) return current_os_error();
  }
  return lock;
}

}  // namespace

Result<FileLock> lock_file(const Path& path) { return lock_file_with(path, LOCK_EX); }

Result<FileLock> try_lock_file(const Path& path) { return lock_file_with(path, LOCK_EX | LOCK_NB); }

Status replace_file_with(const Path& target, const std::function<Status(const Path& temporary)>& write) {
  Result<Placed> at = place(target);
  if (!at) return std::move(at).error();
  // The writer makes its file through open_file, which reaches this folder
  // again beneath its root; the rename is made in the folder reached here.
  const std::string temp = unique_temporary_name(at->name);
  Status written = write(folder_of(target) / temp);
  if (written) written = replace_in(*at, temp);
  if (!written) {
    ::unlinkat(at->folder.fd(), temp.c_str(), 0);
    return written;
  }
  sync_folder(at->folder);
  return ok_status();
}

std::vector<Path> sweep_stale_temporaries(const Path& folder) {
  std::vector<Path> removed;
  // Listed and removed in the folder reached beneath its root: a link
  // under its name, or above it, is never swept through.
  Result<Descriptor> at = open_folder(folder);
  if (!at) return removed;
  Result<std::vector<std::string>> names = names_in(*at);
  if (!names) return removed;
  for (const std::string& name : *names) {
    const std::optional<long> writer = temporary_writer(name);
    if (!writer || *writer == ::getpid() || process_runs(*writer)) continue;
    struct stat info {};
    if (::fstatat(at->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(at->fd(), name.c_str(), 0) == 0) removed.push_back(folder / name);
  }
  return removed;
}

std::string swept_line(const Path& where, const std::vector<Path>& removed) {
  if (removed.empty()) return {};
  std::vector<std::string> names;
  for (const Path& path : removed) {
    const Path below = path.lexically_relative(where);
    names.push_back(display(below.empty() || *below.begin() == ".." ? path : below));
  }
  // In byte order, so one sweep reads the same whatever order the folders
  // were listed in.
  std::sort(names.begin(), names.end());
  std::string line = "removed what was left unfinished in " + display(where) + ":";
  for (const std::string& name : names) line += " " + name;
  return line;
}

Result<Path> move_aside(const Path& path) {
  Result<Placed> at = place(path);
  if (!at) return std::move(at).error();
  const std::string stem = at->name + ".unreadable-" +
                           std::to_string(static_cast<long long>(::time(nullptr)));
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string name = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
    const int folder = at->folder.fd();
    if (Status moved = move_without_replacing(folder, at->name, folder, name); moved) {
      sync_folder(at->folder);
      return folder_of(path) / name;
    } else if (moved.error().message != os_error_text(EEXIST)) {
      return moved.error();
    }
  }
  return os_error(EEXIST);
}

Status create_folders(const Path& path, std::optional<mode_t> mode) {
  Result<Descriptor> made = open_folder(path, Missing::make, mode);
  if (!made) return std::move(made).error();
  return ok_status();
}

Result<std::vector<FolderEntry>> list_folder(const Path& folder) {
  struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
  };
  if (holds_nul(folder)) return fail(std::string(kNulInPath));
  std::unique_ptr<DIR, CloseListing> listing(::opendir(folder.c_str()));
  if (!listing) return current_os_error();
  std::vector<FolderEntry> entries;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), folder / std::string(name)});
  }
  return entries;
}

Result<std::vector<FolderEntry>> list_own_folder(const Path& folder) {
  if (!is_guarded(folder)) return list_folder(folder);
  Result<Descriptor> at = open_folder(folder);
  if (!at) return std::move(at).error();
  Result<std::vector<std::string>> names = names_in(*at);
  if (!names) return std::move(names).error();
  std::vector<FolderEntry> entries;
  for (std::string& name : *names) entries.push_back({name, folder / name});
  return entries;
}

bool is_folder(const Path& path) {
  if (holds_nul(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const Path& path) {
  if (holds_nul(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Path join(const Path& base, std::initializer_list<std::string_view> names) {
  Path joined = base;
  for (std::string_view name : names) joined /= Path(std::string(name));
  return joined;
}

std::string display(const Path& path) { return text::lossy_utf8(path.native()); }

Result<Path> real_path(const Path& path) {
  if (holds_nul(path)) return fail(std::string(kNulInPath));
  Result<std::string> resolved = real_path_text(path);
  if (!resolved) return std::move(resolved).error();
  return Path(std::move(*resolved));
}

bool lies_within(const Path& root, const Path& path) {
  return lies_within_text(root.native(), path.native());
}

Result<Path> confine(const Path& root, std::string_view relative,
                     const ConfineOptions& options) {
  Result<std::vector<std::string>> names = split_relative(relative, options);
  if (!names) return std::move(names).error();
  Result<std::string> canonical_root = real_path_text(root);
  if (!canonical_root) return std::move(canonical_root).error();

  // Walk the names while they exist, resolving each link and checking where
  // it leads; once a name does not exist, nothing below it can be a link.
  std::string current = *canonical_root;
  std::size_t index = 0;
  for (; index < names->size(); ++index) {
    std::string candidate = current == "/" ? "/" + (*names)[index]
                                           : current + "/" + (*names)[index];
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) break;
      return current_os_error();
    }
    if (S_ISLNK(info.st_mode)) {
      // A dangling link would let a later create follow it anywhere.
      Result<std::string> target = real_path_text(candidate);
      if (!target || !lies_within_text(*canonical_root, *target)) return leads_outside();
      candidate = std::move(*target);
    }
    current = std::move(candidate);
  }
  Path resolved(current);
  for (; index < names->size(); ++index) resolved /= (*names)[index];
  return resolved;
}

}  // namespace sorvani::fs
