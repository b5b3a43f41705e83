#pragma once
// The mix language in brief, for the set view's help and for the model
// asked to write mix lines: fifteen lines, the last listing the pad
// programs (from the pad table, so it never lists one the checker lacks).

#include <string>

namespace sorvani::mix {

// The same text on every call; lines joined by line feeds, none after the
// last.
const std::string& mix_reference_text();

}  // namespace sorvani::mix
