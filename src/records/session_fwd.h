#pragma once
// The session's records by name only, for headers that take, return or
// pass them by reference: a change of the session's members then
// recompiles only the files that read them (records/session.h).

namespace sorvani {
struct Strip;
struct Track;
struct Bus;
struct Session;
}  // namespace sorvani
