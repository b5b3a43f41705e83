#pragma once
// Small text helpers shared by several routes: the short measurement texts
// the assistant is told. (Slugs and list membership live in base/text, the
// mix language's reference text in lang/mix, keys.env's text in
// keys_env.h.)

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

}  // namespace sorvani::assist
