#pragma once
// The pad's history of prints: <project>/derived/pad/history.jsonl, one
// entry a line, oldest first. A print appends its line, an undo takes the
// last line off again by replacing the file through a temporary file and a
// rename. Lines that do not read are skipped and stay in the file.
//
// The history and session.json are two files: the pad routes save the
// session first and change the history only once that save worked, so the
// history never names a state the session did not reach.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "base/fs/document_store.h"
#include "records/pad_history.h"
#include "records/session_fwd.h"

namespace sorvani::pad {

using Path = std::filesystem::path;

// <project>/derived/pad: the history and the printed files.
Path pad_folder(const Path& project);
// <project>/derived/pad/history.jsonl.
Path history_path(const Path& project);

// The one writer of every project's history file.
fs::DocumentLog<HistoryEntry>& history_log();

// Every entry that reads, in file order; a missing or unreadable file (a
// FIFO or a folder under its name), or one that is not UTF-8, is an empty
// history.
std::vector<HistoryEntry> read_history(const Path& project);
// Adds one entry after the others (creating the pad folder).
Status append_history(const Path& project, const HistoryEntry& entry);
// Makes the history exactly these entries.
Status rewrite_history(const Path& project, const std::vector<HistoryEntry>& entries);

// The undo of the newest print, worked out but not yet applied: the entry
// it undoes and the history that remains.
struct PlannedUndo {
  HistoryEntry undone;
  std::vector<HistoryEntry> remaining;
};

// Reads the history; "nothing printed to undo" when it is empty.
Result<PlannedUndo> plan_undo(const Path& project);

// Puts the entry's track back as it was before the print (or removes the
// track the print created). Refuses, leaving the session as it was, when
// the track is gone ("no track \"id\" any more") or plays another file than
// the print wrote ("<name> has changed since that print; not undoing it").
Status apply_undo(Session& session, const HistoryEntry& entry);

}  // namespace sorvani::pad
