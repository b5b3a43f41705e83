/*
 * Stores a project's prints as a log of JSON lines and turns the newest one back into the track
 * state it replaced. An undo comes in two halves: plan_undo only reads the log, and apply_undo
 * changes only the session in memory. The plan's remaining entries are what rewrite_history needs
 * to drop the undone line.
 */
#include "daw/pad/history.h"

#include <algorithm>

#include "base/fs/fs.h"
#include "daw/pad/print.h"

namespace sorvani::pad {

Path pad_folder(const Path& project) { return project / "derived" / "pad"; }

Path history_path(const Path& project) { return pad_folder(project) / "history.jsonl"; }

fs::DocumentLog<HistoryEntry>& history_log() {
  // One instance serves every project, since the path is passed with each call; it is made on the
  // first call.
  static fs::DocumentLog<HistoryEntry> log({
      .name = "history.jsonl",
      .read_limit = fs::kDefaultReadLimit,
      .read = read_history_text,
      .write_line = [](const HistoryEntry& entry) { return write_json_compact(entry); },
  });
  return log;
}

std::vector<HistoryEntry> read_history(const Path& project) {
  auto entries = history_log().load(history_path(project));
  // A failed load looks the same as no history here; sweep_unnamed_prints must tell them apart and
  // so loads the log itself.
  if (!entries) return {};
  return std::move(entries).value();
}

namespace {

// `written` with a failure of the system told for the history's file.
Status told(const Path& project, Status written) {
  if (written) return written;
  return fs::save_failure(project, history_path(project), std::move(written).error(),
                          fs::FileUse::write);
}

}  // namespace

Status rewrite_history(const Path& project, const std::vector<HistoryEntry>& entries) {
  if (auto made = fs::create_folders(pad_folder(project)); !made) return told(project, made);
  return told(project, history_log().rewrite(history_path(project), entries));
}

Status append_history(const Path& project, const HistoryEntry& entry) {
  if (auto made = fs::create_folders(pad_folder(project)); !made) return told(project, made);
  return told(project, history_log().append(history_path(project), entry));
}

Result<PlannedUndo> plan_undo(const Path& project) {
  std::vector<HistoryEntry> entries = read_history(project);
  if (entries.empty()) return fail("nothing printed to undo");
  PlannedUndo plan;
  plan.undone = std::move(entries.back());
  entries.pop_back();
  plan.remaining = std::move(entries);
  return plan;
}

Status apply_undo(Session& session, const HistoryEntry& entry) {
  auto track = std::find_if(session.tracks.begin(), session.tracks.end(),
                            [&](const Track& t) { return t.id == entry.track; });
  if (track == session.tracks.end()) return fail("no track " + quoted_id(entry.track) + " any more");
  // Each print writes a file of its own, so after a newer print an older entry no longer matches.
  if (track->file != entry.file)
    return fail(track->name + " has changed since that print; not undoing it");
  // No earlier file means there is no state to restore. The erase invalidates the iterator, so
  // nothing below may run after it.
  if (entry.before.file.empty()) {
    session.tracks.erase(track);  // the print made the track
    return ok_status();
  }
  track->file = entry.before.file;
  track->offset = entry.before.offset;
  track->frames = entry.before.frames;
  track->channels = entry.before.channels;
  track->clips = entry.before.clips;
  return ok_status();
}

}  // namespace sorvani::pad
