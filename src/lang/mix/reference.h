#pragma once
// The mix language in brief, for the set editor's help and for the model
// asked to write mix lines: fifteen lines, one listing the pad programs
// (from the pad table, so it never lists one the checker lacks).

#include <string>

namespace sorvani::mix {

// The same text on every call; lines joined by line feeds, none after the
// last. Statements and their "--" comments line up at the 38th column.
const std::string& mix_language_reference();

}  // namespace sorvani::mix
