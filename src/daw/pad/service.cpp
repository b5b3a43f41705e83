#include "daw/pad/service.h"

#include <utility>

#include "daw/pad/construct_print.h"
#include "daw/pad/history.h"

namespace sorvani::pad {
namespace {

// The session takes the prepared print, then the history its line.
template <class Prepared, class Apply>
Result<Printed> store_then_record(const Path& project, const Prepared& print, Apply apply,
                                  const project::SessionSaver& save) {
  project::SessionChange change = [&print, apply](Session& session) {
    return apply(session, print);
  };
  Result<Session> saved = save(change);
  if (!saved) return std::move(saved).error();
  Printed printed{print.outcome, std::move(saved).value(), ok_status()};
  if (Status appended = append_history(project, print.entry); !appended) {
    printed.history = fail(ErrorKind::internal,
                           "the print is in the session, but its history line could not be "
                           "written, so it cannot be undone: " +
                               appended.error().message);
  }
  return printed;
}

}  // namespace

Result<Printed> print_into_track(const Path& project, const Session& session,
                                 const PrintRequest& request, const project::SessionSaver& save) {
  auto print = prepare_print(project, session, request);
  if (!print) return std::move(print).error().or_kind(ErrorKind::refused);
  return store_then_record(project, print.value(), apply_print, save);
}

Result<Printed> print_construct(const Path& project, const Session& session,
                                const keltra::KeltraConstruct& construct,
                                const project::SessionSaver& save) {
  auto print = prepare_construct_print(project, session, construct);
  if (!print) return std::move(print).error().or_kind(ErrorKind::refused);
  return store_then_record(project, print.value(), apply_construct_print, save);
}

Result<Undone> undo_last_print(const Path& project, const project::SessionSaver& save) {
  auto plan = plan_undo(project);
  if (!plan) return std::move(plan).error().or_kind(ErrorKind::conflict);
  const HistoryEntry& undone = plan.value().undone;
  project::SessionChange change = [&undone](Session& session) {
    return apply_undo(session, undone);
  };
  Result<Session> saved = save(change);
  if (!saved) {
    // A session that moved on since the print is a conflict, not a bad request.
    Error failed = std::move(saved).error();
    if (failed.kind == ErrorKind::refused) failed.kind = ErrorKind::conflict;
    return failed;
  }
  Undone result{undone, std::move(saved).value(), ok_status()};
  if (Status rewritten = rewrite_history(project, plan.value().remaining); !rewritten) {
    result.history = fail(ErrorKind::internal,
                          "the print is undone in the session, but the history could not be "
                          "rewritten: " +
                              rewritten.error().message);
  }
  return result;
}

}  // namespace sorvani::pad
