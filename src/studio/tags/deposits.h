#pragma once
// The deposit log, `<project>/.sorvani/tags/deposits.jsonl`: one compact
// Deposit a line, only ever appended to. Taking words back is a deposit of
// its own ("retract"); a build merges every line, in file order, into the
// entities' `deposits`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/tag_graph.h"
#include "studio/tags/resolution.h"

namespace sorvani::tags {

using Path = std::filesystem::path;

Path deposits_file(const Path& project);

// The deposits of a log's text, in order. Lenient: a line that does not
// read as a Deposit (an empty line, a line cut short, bytes that are not
// UTF-8) is left out and the others are kept.
std::vector<Deposit> read_deposit_lines(std::string_view text);

// The project's deposits; none when the log is missing or cannot be read.
std::vector<Deposit> read_deposits(const Path& project);

// Appends one deposit numbered one past the highest record in the log (1
// for the first) and gives it back as written. The log's file lock is held
// from reading the highest record to the end of the one O_APPEND write, so
// two appends for one project, from any thread or process, never share a
// number. Blocks while another append holds the lock: call it off the
// studio's executor. Fails with the system's text, and refuses to append
// to a log that exists but cannot be read, whose numbers it cannot know.
Result<Deposit> append_deposit(const Path& project, std::string_view entity,
                               std::vector<std::string> words, std::string_view source);

// The build's merge: every word lower-cased and made singular (not split,
// no stop words); "retract" removes each copy of a word from its entity's
// list, any other source adds it at the end once. Entities named by some
// deposit get their list (possibly empty); deposits for ids the entities do
// not hold are passed over. Gives the highest record of all deposits, 0
// when there are none.
std::uint64_t merge_deposits(const std::vector<Deposit>& deposits, std::vector<Entity>& entities);

// Records on each entity of a convergent class of one to three the
// phrase's new words (longer than two bytes, not only digits, not yet among
// the entity's words, deposits or label words) as a "resolution" deposit,
// and notes the appended words and record in the determination. An append
// that fails is passed over.
void deposit_resolution(const Path& project, const std::vector<Entity>& entities,
                        Determination& determination, std::string_view phrase);

}  // namespace sorvani::tags
