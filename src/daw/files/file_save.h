#pragma once
// Saves through the file routes over what their writer read. An editor
// reads a file, the producer edits it for a while, and meanwhile another
// program may change it on disk: a save says which text it was made over
// (the digest its read answered), and one made over a text the file no
// longer holds is refused instead of replacing the change unseen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs/document_store.h"
#include "daw/files/files_fwd.h"

namespace sorvani::files {

// What a read of a text file answers and a save carries as its base: the
// SHA-256 digest of the file's bytes, 64 lower-case hexadecimal digits.
// A file that is not there has the digest "".
std::string text_digest(std::string_view bytes);

// The reply of a file read: {"path": as asked, "source", "digest"}.
std::string write_file_reply(std::string_view path, std::string_view source);

// What a save through a file route came to.
struct RouteSave {
  // Set when the save's base is gone: what the file holds now (its
  // digest, "" when it is not there). Nothing was written.
  std::optional<std::string> changed;
  // Otherwise the store's or the disk's refusal; nothing when written.
  fs::DocumentSave failed;
  // The digest of what the file holds once written.
  std::string digest;
};

// Writes `text` to `file` (canonical) as fs::save_named_file does, when
// the file still holds what the writer read: `base` is the digest of that
// text, "" for a file that was not there. Without a base the file is
// replaced whatever it holds. The saves of the file routes take turns from
// their look at the file to their write, so two writers over one base
// never both pass. Blocks.
RouteSave save_over_base(FilesState& files, fs::TextDocumentStore* owner,
                         const std::filesystem::path& file, std::string_view text,
                         const std::optional<std::string>& base);

// The reply of a save: {"ok": true, "digest": of what the file holds now}.
std::string write_saved_reply(std::string_view digest);

// The refusal of a save whose base is gone, `path` as the writer named it.
std::string changed_on_disk_text(std::string_view path);

// Its reply (409): {"error": that text, "digest": what the file holds now},
// so that a save made over that digest replaces the file.
std::string write_changed_reply(std::string_view path, std::string_view now);

// The refusal of a save addressed to a project that is not the open one.
std::string other_project_text(std::string_view path, std::string_view addressed,
                               std::string_view open);

}  // namespace sorvani::files
