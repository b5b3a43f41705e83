#pragma once
// One entry of an audition: a short WAV file of a comparison that the
// browser plays twice with its plan player (the match route builds four:
// the reference sound, the part as it is, with the proposal, and the whole
// mix with the proposal).

#include <cstdint>
#include <string_view>

#include "base/json/value.h"

namespace sorvani::render {

struct AuditionRange {
  double start = 0.0;  // seconds of the song
  double end = 0.0;
  std::string_view folder;  // the audition's folder under the plan media
};

// {"changes": [], "end", "index", "measurements": [], "name", "play": 2,
// "start", "url": "/media/plan/<folder>/<file>"}; a time that is not
// finite is null.
json::Value audition_pass_value(const AuditionRange& range, std::uint64_t index,
                                std::string_view name, std::string_view file);

}  // namespace sorvani::render
