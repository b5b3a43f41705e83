#pragma once
// The arrangement of a project whose tracks are the stems of a released
// song (the session's reference, the record): measure every stem and the
// record bar by bar, match the record's bars past the stems to earlier stem
// bars, read the song's form, and give every track the clips that make the
// stems play the record's arrangement. Writes no file: the callers save.

#include "base/error/error.h"
#include "daw/arrange/progress.h"
#include "records/arrangement.h"
#include "records/session.h"

namespace sorvani::arrange {

struct Arranged {
  Session session;  // clips, sections and track order arranged
  Arrangement arrangement;
};

struct ArrangeOptions {
  unsigned workers = 0;  // stem reading threads; 0: as many as the system has, at most 12
};

// Runs synchronously on the calling thread (stem readers on threads of its
// own, joined before it goes on); progress is told from this thread only.
Result<Arranged> arrange_session(Session session, const ProgressSink& progress,
                                 const ArrangeOptions& options = {});

}  // namespace sorvani::arrange
