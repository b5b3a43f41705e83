#pragma once
// The open set's use cases, each sequence once; the set routes (and the
// routes of the set's tracks, render and live session, which first reopen
// the last set) and the tests call them.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "lunvik/live/live_fwd.h"
#include "records/live_set.h"

namespace sorvani::live {

// With no set open, reopens the set <sets folder>/.last names, when it is
// still listed and loads; otherwise nothing happens and nothing is told.
// A set another opener put in place meanwhile stays.
boost::asio::awaitable<void> restore_last_set(SetStore& store);

// Creates the set `name` (white space around it dropped) under the sets
// folder and opens it; refused (422) with the creation's message.
boost::asio::awaitable<Result<SetFile>> create_named_set(SetStore& store, std::string name);

// Opens the set `name` when the sets folder lists it: "no set {name}"
// (not_found) otherwise, the loader's message (refused) when it does not
// load.
boost::asio::awaitable<Result<SetFile>> open_listed_set(SetStore& store, std::string name);

}  // namespace sorvani::live
