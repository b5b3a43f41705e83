#pragma once
// The pad's use cases, each sequence written once: the routes run them on
// the blocking pool, the tests call them directly.
//
// A print is prepare -> store -> history: its audio goes into a new file,
// the session takes it (through the saver), and only then does the history
// get its line, so the history never names a print no session holds. An
// undo is plan -> store -> history rewrite, for the same reason. Nothing
// here waits on the runtime; the saver is the one step that may.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/construct/take_program.h"
#include "daw/pad/print.h"
#include "daw/project/session_change.h"
#include "lang/keltra/program.h"
#include "records/pad_history.h"
#include "records/session.h"

namespace sorvani::pad {

// A print the session holds. `history` is the write of its history line:
// when that failed the print stays, but cannot be undone, and the error
// says so.
struct Printed {
  TrackPrint outcome;
  Session session;  // as saved
  Status history;
};

// Prints the request's samples into the track. Errors: the checks of
// prepare_print (refused unless they say otherwise), then the saver's.
// `session` is the open session as the caller copied it; the saver is
// called once, after the print's file is written.
Result<Printed> print_into_track(const Path& project, const Session& session,
                                 const PrintRequest& request, const project::SessionSaver& save);

// Prints a keltra construct, into a track or as a new one; the same
// sequence and errors as print_into_track.
Result<Printed> print_construct(const Path& project, const Session& session,
                                const keltra::KeltraConstruct& construct,
                                const project::SessionSaver& save);

// A take of the pad's moves over bars of a track.
struct Take {
  std::string track;  // the track's id
  construct::TakeSpan bars;
  std::vector<kdsp::TakeMove> moves;
};

struct PrintedTake {
  Path program;        // the take's program, <project>/keltra/takes/<track>-<n>.klx
  std::string source;  // its text
  Printed printed;
};

// Writes the take as a keltra program of its own (a new file, under the
// program writers' lock) and prints its construct into the track, as
// print_construct does. The program stays only with its print: a take that
// printed nothing, or whose history line failed, leaves no file, and the
// next take gets the same number. Errors: "no such track" (not found), bars
// that do not count from 1 in order (bad request), a take the program
// cannot say (refused), a program that does not parse or check and one
// that cannot be written (internal), then print_construct's.
Result<PrintedTake> print_take(const Path& project, const Session& session, const Take& take,
                               const project::SessionSaver& save);

struct Undone {
  HistoryEntry undone;
  Session session;  // as saved
  Status history;   // the rewrite of the history
};

// Undoes the newest print. Nothing to undo, or a session that moved on, is
// a conflict; a save the disk refused is internal.
Result<Undone> undo_last_print(const Path& project, const project::SessionSaver& save);

}  // namespace sorvani::pad
