#pragma once
// The set to reopen after a restart: <home>/sets/.last holds the folder
// name of the set opened or created last (its bare bytes, no line end).
// Reopening trusts that file only as far as the sets folder lists the name,
// so it never becomes a path that leads elsewhere.

#include <optional>
#include <string_view>

#include "base/error/error.h"
#include "lunvik/live/set_folder.h"

namespace sorvani::live {

// <sets folder>/.last
Path last_set_path(const Path& sets_folder);

// Remembers `folder_name` (temporary file, then rename).
Status remember_last_set(const Path& sets_folder, std::string_view folder_name);

// The set .last names (white space around the name ignored), loaded; none
// when .last is missing or unreadable, names no set list_sets gives, or
// the set does not load. A set.json that reads but is no set is moved
// aside (fs::move_aside) with a log line, so nothing ever saves over it
// unread. Blocking file work.
std::optional<OpenSet> load_last_set(const Path& sets_folder);

}  // namespace sorvani::live
