#pragma once
// The open live set's states by name only; live_state.h holds them.

namespace sorvani::live {

class SetStore;      // the open set and the only writer of its files
class SetBusy;       // one track import or set render at a time
class LiveSessions;  // what the set routes ask of a live session

}  // namespace sorvani::live
