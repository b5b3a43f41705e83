#pragma once
// The names under which the readers of the records report a malformed
// input: the text after "expected" when a value of the wrong kind stands
// where the record should be, and, for a record read from an array that
// must not end early, the text with its number of elements. One list, so
// that the tests hold every reader to reporting a record the same way.

#include <span>
#include <string_view>

namespace sorvani {

struct RecordName {
  std::string_view name;   // "struct Session", "internally tagged enum Act"
  std::string_view array;  // "struct Session with 9 elements", or "" when none
};

// The records of sessions, inserts, live sets, the runtime graph, MIDI
// settings, analyses and sound examples, in that order.
std::span<const RecordName> record_names();

// The entry whose name is `name`, or nullptr. A name can stand twice
// ("struct Value"); the first is returned.
const RecordName* find_record_name(std::string_view name);

}  // namespace sorvani
