/*
 * Moves arrangements between the pipeline and a project. A whole folder goes through in one call:
 * load the session, arrange it, keep the old session file, save the new session, then the record.
 * For an open project the same work is split, so that the slow arranging runs on a snapshot and a
 * returned change later merges the result into the session as it then stands. Both paths keep the
 * earlier session before they change anything, and write the arrangement record last.
 */
#include "daw/arrange/service.h"

#include <algorithm>
#include <exception>
#include <cstdint>
#include <set>

#include "base/fs/fs.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/arrange/pipeline.h"
#include "daw/project/documents.h"
#include "daw/project/session_file.h"
#include "records/session.h"

namespace sorvani::arrange {
namespace {

// A track whose clips no longer play the file at its own place: something
// derived from the stems was laid out by clips.
bool laid_out(const Track& track) {
  return std::any_of(track.clips.begin(), track.clips.end(), [&](const Clip& clip) {
    // The first test keeps offset + source from wrapping; a sum that would wrap counts as laid
    // out. With offset 1000, a clip at 1500 with source 500 is in place, while one at 1500 with
    // source 0 is not.
    return clip.source > UINT64_MAX - track.offset || clip.start != track.offset + clip.source;
  });
}

}  // namespace

std::filesystem::path backup_path(const std::filesystem::path& project_dir) {
  return project_dir / "session.before-arrange.json";
}

bool arrangement_due(const Session& session) {
  // all_of is true for an empty list, so without the test for tracks an empty session would count
  // as due.
  return session.sections.empty() && !session.tracks.empty() &&
         std::all_of(session.tracks.begin(), session.tracks.end(),
                     [](const Track& track) { return track.clips.empty(); });
}

std::optional<std::string> laid_out_refusal(const Session& session) {
  std::vector<const std::string*> names;
  for (const Track& track : session.tracks) {
    if (laid_out(track)) names.push_back(&track.name);
  }
  if (names.empty()) return std::nullopt;
  std::string listed;
  // At most three names are listed, while the count in the message covers them all: five tracks
  // give "5 track(s)" and "a, b, c, ...".
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
    if (i > 0) listed += ", ";
    listed += *names[i];
  }
  if (names.size() >= 4) listed += ", ...";
  return std::to_string(names.size()) + " track(s) play derived files laid out by their clips (" +
         listed +
         "), and they are already arranged. Arranging reads stems as song-aligned files and "
         "would misplace them; to re-arrange the original stems, restore a session saved "
         "before they were derived.";
}

// Something at the backup's name that is not the backup: a link (dangling
// or not), a folder, a device. Kept as it is, and never reported as the
// session kept, so the arrangement is refused.
Error not_a_backup(const std::filesystem::path& backup) {
  return Error(fs::display(backup) +
               " is not a regular file (a link, a folder or a device), so the session from before "
               "arranging cannot be kept there; move it aside and arrange again");
}

Status keep_session_before_arrange(const std::filesystem::path& project_dir) {
  const std::filesystem::path backup = backup_path(project_dir);
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link shows up as a link and not as a free
  // name. A look that fails gives a type that is neither regular nor not_found, and is refused
  // below.
  const std::filesystem::file_type there = std::filesystem::symlink_status(backup, ignored).type();
  // A later arrangement leaves the first backup alone, so it still holds the session from before
  // the first one.
  if (there == std::filesystem::file_type::regular) return ok_status();
  if (there != std::filesystem::file_type::not_found) return not_a_backup(backup);
  const std::filesystem::path session = project::session_file(project_dir);
  Result<std::string> bytes = fs::read_own_file(session);
  if (!bytes) return fs::save_failure(project_dir, session, std::move(bytes).error(), fs::FileUse::read);
  Status written = fs::write_new_file(backup, *bytes);
  // Another arrangement made it between the look and the write: it holds
  // the older session, which is the one to keep.
  if (!written && std::filesystem::symlink_status(backup, ignored).type() == std::filesystem::file_type::regular) {
    return ok_status();
  }
  if (!written) return fs::save_failure(project_dir, backup, std::move(written).error(), fs::FileUse::write);
  return written;
}

// Tracks come out in the arranged order, followed by open tracks the arrangement does not know.
// Open A, B, C with arranged C, A, X gives C, A, B. Only clips and sections are replaced; a
// track's other fields stay as they are in the open session.
void merge_arranged(Session& open, const Session& arranged) {
  std::vector<Track> tracks;
  tracks.reserve(open.tracks.size());
  std::set<std::string, std::less<>> taken;
  for (const Track& done : arranged.tracks) {
    const auto match = std::find_if(open.tracks.begin(), open.tracks.end(),
                                    [&](const Track& t) { return t.id == done.id; });
    if (match == open.tracks.end() || taken.contains(done.id)) continue;
    // Copied, not moved, because later rounds still search open.tracks by id.
    Track copy = *match;
    copy.clips = done.clips;
    tracks.push_back(std::move(copy));
    taken.insert(done.id);
  }
  for (const Track& track : open.tracks) {
    if (!taken.contains(track.id)) tracks.push_back(track);
  }
  open.tracks = std::move(tracks);
  open.sections = arranged.sections;
}

Status arrange_folder(const std::filesystem::path& project_dir, bool dry_run,
                      const ProgressSink& progress, unsigned workers,
                      const std::function<void(const Arrangement&)>& report) {
  Result<Session> loaded = project::load_session(project_dir);
  if (!loaded) return std::move(loaded).error();
  ArrangeOptions options;
  options.workers = workers;
  Result<Arranged> arranged = arrange_session(std::move(loaded).value(), progress, options);
  if (!arranged) return std::move(arranged).error();
  // Told before the dry-run exit, so a dry run reports its result too but writes nothing.
  report(arranged->arrangement);
  if (dry_run) return ok_status();
  if (Status kept = keep_session_before_arrange(project_dir); !kept) return kept;
  // save returns an error object on failure, so a true value here means it failed, unlike a
  // Status.
  if (auto failed = project::session_file_store().save(project::session_file(project_dir),
                                                      arranged->session)) {
    return fs::save_failure(project_dir, project::session_file(project_dir), Error(failed->message));
  }
  return save_arrangement(project_dir, arranged->arrangement);
}

Result<std::shared_ptr<const Arranged>> arrange_copy(const Session& session,
                                                     const ProgressSink& progress) {
  // Exceptions become error results here, so the job that awaits this call has one way to see a
  // failure.
  try {
    Result<Arranged> arranged = arrange_session(session, progress);
    if (!arranged) return std::move(arranged).error();
    return std::shared_ptr<const Arranged>(std::make_shared<Arranged>(std::move(arranged).value()));
  } catch (const std::exception& e) {
    return fail(ErrorKind::internal, std::string("arranging panicked: ") + e.what());
  } catch (...) {
    return fail(ErrorKind::internal, "arranging panicked: unknown exception");
  }
}

project::SessionChange take_arrangement(const std::filesystem::path& project_dir,
                                        std::shared_ptr<const Arranged> arranged) {
  // The change owns its path and shares the result, so it can run after this call returns. The
  // backup comes from the session file on disk, not from `open`, and if it fails `open` is left
  // untouched.
  return [project_dir, arranged](Session& open) -> Status {
    if (Status kept = keep_session_before_arrange(project_dir); !kept) {
      return Error("could not keep the session from before the arrangement: " +
                   kept.error().one_line());
    }
    merge_arranged(open, arranged->session);
    return ok_status();
  };
}

Status save_arranged_record(const std::filesystem::path& project_dir, const Arranged& arranged) {
  return save_arrangement(project_dir, arranged.arrangement);
}

json::Value arranged_report(const Arranged& arranged) {
  return arrangement_report(arranged.arrangement);
}

}  // namespace sorvani::arrange
