/*
 * Carries out the pad's prints, takes and undos as fixed sequences over the project's files, its
 * session and its history. Prints are prepared first, then applied to the session through the
 * saver, then recorded in the history; a take first writes a program file and prints the construct
 * in it. An undo plans from the history, saves the session, then rewrites the history. Failures
 * before the save come back as errors, while a history failure after it travels inside the result,
 * because the session has already changed.
 */
#include "daw/pad/service.h"

#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "base/fs/fs.h"
#include "base/fs/program_files.h"
#include "daw/pad/construct_print.h"
#include "daw/pad/history.h"
#include "lang/keltra/program.h"

namespace sorvani::pad {
namespace {

// The session takes the prepared print, then the history its line.
template <class Prepared, class Apply>
Result<Printed> store_then_record(const Path& project, const Prepared& print, Apply apply,
                                  const project::SessionSaver& save) {
  // `apply` works on the session the saver passes in, not on the copy the print was prepared from.
  // `print` is captured by reference, so it must stay alive until save returns.
  project::SessionChange change = [&print, apply](Session& session) {
    return apply(session, print);
  };
  Result<Session> saved = save(change);
  if (!saved) return std::move(saved).error();
  Printed printed{print.outcome, std::move(saved).value(), ok_status()};
  // Not returned as an error: the caller still gets the saved session, and must look at `history`
  // to learn that the line is missing.
  if (Status appended = append_history(project, print.entry); !appended) {
    printed.history = fail(ErrorKind::internal,
                           "the print is in the session, but its history line could not be "
                           "written, so it cannot be undone: " +
                               appended.error().message);
  }
  return printed;
}

std::string error_lines(const CheckReport& report) {
  std::string lines;
  for (const Diagnostic& d : report.diagnostics) {
    if (d.severity != Severity::error) continue;
    if (!lines.empty()) lines += "; ";
    lines += "line " + std::to_string(d.line) + ": " + d.message + " (" + d.remedy + ")";
  }
  return lines;
}

Status write_take_program(const Path& file, const std::string& source) {
  // Held for both the folder and the file. The result of making the folder is ignored, since a
  // missing folder makes the write below fail and that failure is reported.
  auto one_writer = fs::lock_program_files();
  (void)fs::create_folders(file.parent_path());
  return fs::write_new_file(file, source);
}

}  // namespace

Result<PrintedTake> print_take(const Path& project, const Session& session, const Take& take,
                               const project::SessionSaver& save) {
  const Track* track = find_track(session, take.track);
  if (!track) return fail(ErrorKind::not_found, "no such track");
  // Both ends are included: bars 4 to 4 are one bar and pass, while 0 to 4 and 5 to 4 are refused.
  if (take.bars.from_bar == 0 || take.bars.to_bar < take.bars.from_bar) {
    return fail(ErrorKind::bad_request, "bars count from 1, and the last is not before the first");
  }
  // Picks the path and the number together, and the number also goes into the program text, so
  // file and text agree.
  const construct::TakeFile file = construct::take_program_path(project, track->id);
  Result<std::string> written = construct::take_program_text(session.tempo, session.sample_rate,
                                                             {track->id, track->name}, take.bars, take.moves,
                                                             file.number);
  if (!written) return std::move(written).error().or_kind(ErrorKind::refused);
  std::string source = std::move(written).value();
  const keltra::KeltraParse parsed = keltra::parse_keltra(source);
  // The text was generated just above, so a parse or check failure is internal and not the
  // caller's mistake. Both run before the write, so a program that fails them never reaches the
  // disk.
  if (const auto* finding = std::get_if<Diagnostic>(&parsed)) {
    return fail(ErrorKind::internal, "the take did not parse: " + finding->message);
  }
  const keltra::KeltraProgram& program = std::get<keltra::KeltraProgram>(parsed);
  const CheckReport report = keltra::check_keltra(program, keltra::kRenderResolution);
  if (!report.accepted) return fail(ErrorKind::internal, "the take did not check: " + error_lines(report));

  if (Status saved = write_take_program(file.path, source); !saved) {
    Error failed = fs::save_failure(project, file.path, std::move(saved).error(), fs::FileUse::write);
    failed.kind = ErrorKind::internal;
    return failed;
  }
  // Prints the first construct of the take's program, from the parsed form and not from the file
  // just written.
  Result<Printed> printed = print_construct(project, session, program.constructs.front(), save);
  // Folds both ways a print can fail into one, so that the program file is removed in either case.
  std::optional<Error> failed;
  if (!printed) {
    failed = std::move(printed).error();
  } else if (!printed->history) {
    failed = printed->history.error();
  }
  if (failed) {
    (void)fs::remove_file(file.path);
    return std::move(*failed);
  }
  return PrintedTake{file.path, std::move(source), std::move(printed).value()};
}

Result<Printed> print_into_track(const Path& project, const Session& session,
                                 const PrintRequest& request, const project::SessionSaver& save) {
  auto print = prepare_print(project, session, request);
  if (!print) return std::move(print).error().or_kind(ErrorKind::refused);
  // The same storing sequence serves both kinds of print; only the prepare and apply steps differ.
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
  // Refers into `plan`, which therefore has to outlive the save and the rewrite below.
  const HistoryEntry& undone = plan.value().undone;
  project::SessionChange change = [&undone](Session& session) {
    return apply_undo(session, undone);
  };
  Result<Session> saved = save(change);
  if (!saved) {
    // A session that moved on since the print is a conflict, not a bad request.
    Error failed = std::move(saved).error();
    // Only a refusal is turned into a conflict; other kinds, such as a failed write, pass through
    // unchanged.
    if (failed.kind == ErrorKind::refused) failed.kind = ErrorKind::conflict;
    return failed;
  }
  Undone result{undone, std::move(saved).value(), ok_status()};
  // Runs only after the session is saved. Had the save failed, the history would still list the
  // print, and the undo could be asked for again.
  if (Status rewritten = rewrite_history(project, plan.value().remaining); !rewritten) {
    result.history = fail(ErrorKind::internal,
                          "the print is undone in the session, but the history could not be "
                          "rewritten: " +
                              rewritten.error().message);
  }
  return result;
}

}  // namespace sorvani::pad
