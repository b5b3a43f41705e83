#include "daw/pad/history.h"

#include <algorithm>

#include "base/fs/fs.h"
#include "daw/pad/print.h"

namespace sorvani::pad {

Path pad_folder(const Path& project) { return project / "derived" / "pad"; }

Path history_path(const Path& project) { return pad_folder(project) / "history.jsonl"; }

std::vector<HistoryEntry> read_history(const Path& project) {
  auto text = fs::read_file(history_path(project));
  if (!text) return {};
  return read_history_text(text.value());
}

Status rewrite_history(const Path& project, const std::vector<HistoryEntry>& entries) {
  if (auto made = fs::create_folders(pad_folder(project)); !made) return made;
  return fs::write_file_atomic(history_path(project), write_history_text(entries));
}

Status append_history(const Path& project, const HistoryEntry& entry) {
  // Lines that do not read stay in the file: read the text as it stands
  // and add the line after it, rather than rewriting from parsed entries.
  std::string text;
  if (fs::is_file(history_path(project))) {
    auto old = fs::read_file(history_path(project));
    if (!old) return std::move(old).error();
    text = std::move(old).value();
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  text += write_json_compact(entry);
  text += '\n';
  if (auto made = fs::create_folders(pad_folder(project)); !made) return made;
  return fs::write_file_atomic(history_path(project), text);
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
  if (track->file != entry.file)
    return fail(track->name + " has changed since that print; not undoing it");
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
