#pragma once
// File-system layer: whole-file reads with a size ceiling, atomic writes (a
// unique temporary file beside the target, fsync, rename, fsync of the
// folder), folder creation with a mode, removals and renames, folder
// listings, paths confined under a root, and the operating system's error
// text in the form the studio prints.
//
// Every write, rename and removal here reaches its folder as beneath.h
// says: below a guarded root (the home, a project) without following any
// link, then by descriptor in that folder. Code elsewhere writes, renames
// and removes through these calls alone. A path holding a NUL byte is
// refused by every call (kNulInPath).
//
// Every failure of the operating system is an Error whose message is
// "<strerror text> (os error N)", with no path added: callers add context
// where their messages ask for it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace sorvani::fs {

using Path = std::filesystem::path;

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The same text for the calling thread's current errno.
std::string last_os_error_text();
Error os_error(int error_number);
// The number of an os_error's text ("(os error N)" at its end); 0 for any
// other failure.
int os_error_number(const Error& error);

// What the producer was doing with a file when the system refused it,
// which decides what they are told to do next.
enum class FileUse {
  save,   // a document they save: "..., then save again"
  write,  // a file a job of theirs writes (a render's audio, a cache)
  read,   // a file a job of theirs reads (a track's audio, a stem)
};

// A failure of the system with a file, as the producer reads it: the file
// as they know it (a path in the project, a set's "set.mix"), what the
// system said (`failure`, an os_error's text) and what to do about it:
// "set.mix: Is a directory (os error 21); a folder has that name: move it
// away, then save again". A failure that says what to do already (told
// nearer the file, by a store or a writer) is given back as it is, so each
// layer may pass what it got through here without saying it twice.
std::string save_failure_text(std::string_view file, std::string_view failure,
                              FileUse use = FileUse::save);

// The kind of a file's failure as save_failure_text tells it (or the
// system's own text): a conflict when something of the wrong kind holds a
// name the studio writes or reads (a folder where a file belongs, a file
// where a folder belongs, something that is not a regular file, a file
// where a new one must go), which the producer moves away; `otherwise` for
// every other failure.
ErrorKind told_failure_kind(std::string_view failure, ErrorKind otherwise = ErrorKind::internal);

// The file as the producer knows it: its path below `root` (their project,
// a set's folder, the home) when it lies there, else the whole path.
std::string shown_path(const Path& root, const Path& file);

// `failure` told as save_failure_text tells it, for `file` below `root`,
// when it is the system's (an os_error, or kNotARegularFile; a text that
// begins with the whole path and ": " is told once); other failures (a
// document that does not read, a refusal) pass unchanged; one told
// already that names a file below `root` by its whole path names it from
// `root`. The kind stays; a failed write or save that said none is
// internal.
Error save_failure(const Path& root, const Path& file, Error failure,
                   FileUse use = FileUse::save);

// The largest file read whole unless the caller names another ceiling.
inline constexpr std::uint64_t kDefaultReadLimit = 256ull << 20;

// An open descriptor, closed when dropped.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A descriptor open for reading, closed when dropped.
using ReadOnlyFile = Descriptor;

// The message for a path that names something other than a file (a FIFO,
// a socket, a device).
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Opens a regular file (links followed) for reading without ever waiting
// on the open itself: a FIFO or a device someone left under a file's name
// is refused with kNotARegularFile, a folder with "Is a directory (os
// error 21)", instead of hanging the reader until a writer appears.
Result<ReadOnlyFile> open_regular_file(const Path& path);

// The whole file as bytes, opened as open_regular_file does: whatever is
// not a regular file is refused at once, so no reader of a document, a
// state file or a program can hang on a FIFO left under its name. A file
// larger than `max_bytes` is refused before anything is allocated for it.
Result<std::string> read_file(const Path& path,
                              std::uint64_t max_bytes = kDefaultReadLimit);

// The whole file as UTF-8 text; text that is not UTF-8 is refused with
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const Path& path,
                                   std::uint64_t max_bytes = kDefaultReadLimit);

// A file of the studio's own (a document, a render, a cache it serves),
// opened or read as above, but below a guarded root reached without
// following any link, the file's own name included: a link planted there
// is refused ("Too many levels of symbolic links (os error 40)") rather
// than read or served. Elsewhere the same as open_regular_file.
Result<ReadOnlyFile> open_own_file(const Path& path);
Result<std::string> read_own_file(const Path& path, std::uint64_t max_bytes = kDefaultReadLimit);
Result<std::string> read_own_text_file(const Path& path,
                                       std::uint64_t max_bytes = kDefaultReadLimit);

// The regular file `name` (one name, never a link) of the folder open as
// `folder`, read whole within the ceiling: for a folder the studio opened
// beneath its root and handed to another program, whose files are read
// there whatever its path leads to by now.
Result<std::string> read_file_in(const Descriptor& folder, std::string_view name,
                                 std::uint64_t max_bytes = kDefaultReadLimit);

// The same reads under the names older callers use.
Result<std::string> read_regular_file(const Path& path,
                                      std::uint64_t max_bytes = kDefaultReadLimit);
Result<std::string> read_regular_text_file(const Path& path,
                                           std::uint64_t max_bytes = kDefaultReadLimit);

// Reads whatever the path names (a device, a pipe) until its end or the
// ceiling, whichever comes first; for the rare caller that wants exactly
// that. The ceiling holds for what is read, since such files have no size.
Result<std::string> read_any_file(const Path& path,
                                  std::uint64_t max_bytes = kDefaultReadLimit);

struct WriteOptions {
  // Mode of the new file, exactly (not reduced by the umask), e.g. 0600 for
  // secrets. Unset: the usual 0666 reduced by the umask.
  std::optional<mode_t> mode;
};

// Replaces `target` with `bytes` in one step: writes a temporary file of
// its own beside it (a unique hidden name, created exclusively), flushes it
// to disk, renames it over the target and flushes the folder. Readers see
// the old content or the new, never a part; two writers of one target never
// share a temporary file, and the last rename wins. On failure the old file
// is untouched and the temporary file is removed.
Status write_file_atomic(const Path& target, std::string_view bytes,
                         const WriteOptions& options = {});

// Writes a new file the same way, but never replaces one: when `target`
// exists (or appears meanwhile) the write fails with "File exists (os error
// 17)" and leaves it as it was.
Status write_new_file(const Path& target, std::string_view bytes,
                      const WriteOptions& options = {});

// Adds `bytes` at the end of the regular file `target`, creating it when
// missing, in one write, then flushes it to disk. When the file's last byte
// is not a line feed (a line cut short by a crash) one is written first, so
// the new line stands on its own. A FIFO, a folder or a link under the name
// is refused at once, never waited on or written through, and below a
// guarded root so is a file with another name too (as open_file says).
Status append_to_file(const Path& target, std::string_view bytes,
                      const WriteOptions& options = {});

// A file's own exclusive lock (flock), held while this lives: every holder,
// in this process or another, that locks the same file takes its turn.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The locked file, open for reading and writing.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens `path` (creating an empty file when missing) without following a
// link or waiting on a FIFO, and waits for its exclusive lock. Anything
// but a regular file under the name is refused at once (kNotARegularFile,
// or the system's text for a folder or a link).
Result<FileLock> lock_file(const Path& path);
// The same without waiting: fails with ErrorKind::conflict ("held by
// another writer") while someone else holds the lock.
Result<FileLock> try_lock_file(const Path& path);

// Writes a file through `write`, which is given a temporary path of its
// own beside `target` and must create it exclusively (O_EXCL, through
// open_file): the finished
// file is then renamed over the target. Whatever stood under the name (a
// link, a FIFO, an older file) is replaced, never written through or
// waited on; on failure the temporary file is removed and the target is as
// it was. For files made by a writer of their own (audio); text goes
// through write_file_atomic.
Status replace_file_with(const Path& target, const std::function<Status(const Path& temporary)>& write);

// Opens `path` with open(2)'s `flags` and `mode` in its folder, reached as
// every write reaches it, its own name never followed when a link: for a
// writer that streams into a file of its own (audio, a cache, a download,
// a lock). O_NOFOLLOW and O_CLOEXEC are always added. A FIFO or a socket
// under the name, or a device below a guarded root, is refused at once
// with kNotARegularFile, never waited on (outside them a device a
// command's user names, such as /dev/null, is opened); a folder is refused unless O_DIRECTORY
// asks for one. Below a guarded root a file that has another name too (a
// hard link, whose other name may lie outside) is never opened to be
// written where it stands: "Too many links (os error 31)", and O_TRUNC
// truncates only a file that passed.
Result<Descriptor> open_file(const Path& path, int flags, mode_t mode = 0666);

// A new file of its own in `folder` (made when missing), named `prefix`
// and six random letters and digits as mkstemp names one, created
// exclusively with `mode` and open for reading and writing.
struct NewFile {
  Path path;
  Descriptor file;
};
Result<NewFile> create_unique_file(const Path& folder, std::string_view prefix, mode_t mode = 0600);
// The six characters such a name ends in.
std::string random_name_tail();

// Removes the file (or link, or FIFO) `path`, or the folder when it is
// empty, as remove(3) does; a folder that holds anything is the system's
// ENOTEMPTY, a missing name its ENOENT.
Status remove_file(const Path& path);
// Removes `path` and, when it is a folder, everything below it; links are
// removed, never entered. Missing: the system's ENOENT.
Status remove_tree(const Path& path);
// Copies the regular file `from` (reached as read_file reaches it) into the
// new file `to`, which must not exist: for a move across file systems.
Status copy_into_new_file(const Path& from, const Path& to);
// Renames `from` to `to`, replacing what stands there as rename(2) does.
Status rename_path(const Path& from, const Path& to);
// Makes the one folder `path` (its folder must exist): "File exists (os
// error 17)" when something has that name already.
Status make_folder(const Path& path, mode_t mode = 0777);

// A name of its own beside `target` for a temporary file, as the writes
// above make theirs: for a writer that streams a file before moving it
// into place, so that sweep_stale_temporaries knows its leftovers.
Path temporary_path_for(const Path& target);

// Moves such a finished temporary file onto `target`, unless something
// stands under that name already ("File exists (os error 17)"): for a file
// that must be new, never replacing another.
Status move_new_into_place(const Path& temporary, const Path& target);

// Removes from `folder` the temporary files the writes above leave behind
// when their process is killed mid-write: hidden files named after a
// target and ".tmp-<pid>-<n>-<hex>" whose process no longer runs. Nothing
// else is touched (a running writer's file, other hidden files, folders).
// Gives the files removed; a folder that cannot be listed has none.
std::vector<Path> sweep_stale_temporaries(const Path& folder);

// The one log line of a sweep: "removed what was left unfinished in
// <where>: <each path below it>"; empty when nothing was removed.
std::string swept_line(const Path& where, const std::vector<Path>& removed);

// Moves a stored document that does not read out of the way, keeping it
// beside the original as "<name>.unreadable-<unix seconds>" (with "-2",
// "-3", ... when that name is taken), so the next write cannot destroy
// what the producer may still want. Gives the new path.
Result<Path> move_aside(const Path& path);

// Creates `path` and any missing parents; a folder that exists already is
// fine. The folder `path` itself, when this call creates it, gets exactly
// `mode` (e.g. 0700 for a state folder); parents get the usual mode. A
// file under the name of `path` fails with "File exists (os error 17)",
// one under the name of a folder above it with "Not a directory (os error
// 20)", as the system says of such a path.
Status create_folders(const Path& path, std::optional<mode_t> mode = std::nullopt);

struct FolderEntry {
  std::string name;  // the raw file name (bytes as the system gives them)
  Path path;         // the folder joined with the name
};

// The entries of a folder in the order the system lists them, without "."
// and "..". Entries that fail to read are skipped; only a folder that cannot
// be opened is an error.
Result<std::vector<FolderEntry>> list_folder(const Path& folder);
// The same for a folder of the studio's own (what a sweep removes from, a
// render prunes): below a guarded root it is listed as reached beneath the
// root without links, so a link in its way lists nothing ("Too many levels
// of symbolic links (os error 40)") instead of the names of a folder
// elsewhere. Elsewhere the same as list_folder.
Result<std::vector<FolderEntry>> list_own_folder(const Path& folder);

// Links followed; false when the metadata cannot be read.
bool is_folder(const Path& path);
bool is_file(const Path& path);

// `base` with each name appended as one component.
Path join(const Path& base, std::initializer_list<std::string_view> names);

// The path as UTF-8 text for messages and JSON; bytes that are not UTF-8
// become U+FFFD.
std::string display(const Path& path);

// The canonical form of an existing path: absolute, every link resolved.
Result<Path> real_path(const Path& path);

// True when `path` is `root` or lies below it; both canonical.
bool lies_within(const Path& root, const Path& path);

struct ConfineOptions {
  // Names beginning with "." (".sorvani", ".cache", ".git") are refused
  // unless allowed here.
  bool allow_hidden = false;
};

// Resolves `relative` (from a request, a peer or a notes file) under
// `root`. Refused: the empty text, absolute paths, drive letters ("C:"),
// backslashes, NUL bytes, empty segments ("a//b", a trailing "/"), "." and
// "..", hidden names unless allowed, and anything whose existing part leads
// out of the root through a symbolic link (a dangling link counts as leading
// out). The result is the canonical root joined with the path's
// canonical existing part and the not-yet-existing names; it need not exist.
Result<Path> confine(const Path& root, std::string_view relative,
                     const ConfineOptions& options = {});

}  // namespace sorvani::fs
