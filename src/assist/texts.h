#pragma once
// Small text helpers shared by several routes: the short measurement texts
// the assistant is told, and the keys.env lines that survive removing one
// variable. (Slugs and list membership live in base/text, the mix
// language's reference text in lang/mix.)

#include <string>
#include <string_view>
#include <vector>

#include "records/measurement.h"

namespace sorvani::assist {

// Every channel beginning with "loudness", and the five others above.
bool is_known_metric_channel(std::string_view channel);

// "<short name>=<value, 3 decimals>±<floor, 4 decimals>" for each
// measurement whose channel is worth telling (every channel beginning with
// "loudness", and level.peak, level.crest, spectrum.centroid,
// spectrum.low_ratio, stereo.correlation), in order.
std::vector<std::string> known_metric_texts(const std::vector<Measurement>& measurements);

// The lines of a keys.env text, without their line endings, except those
// that assign `variable` (optionally after "export ", white space around
// the name ignored).
std::vector<std::string> keys_env_without_key(std::string_view text,
                                              std::string_view variable);

}  // namespace sorvani::assist
