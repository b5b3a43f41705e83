#pragma once
// The graph's entities, made from the session and its arrangement: one per
// bus, section and track, and one per clip of a track with clips of its
// own, each with its id, label, bar range and words (what it is, where it
// stands in the song, how it sounds, what it is called).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "records/arrangement.h"
#include "records/session_fwd.h"
#include "records/tag_graph.h"

namespace sorvani::tags {

// The entities in graph order: buses, sections, then each track followed by
// its clips; `values` and `deposits` empty. Pure; never fails.
std::vector<Entity> project_entities(const Session& session, const Arrangement& arrangement);

// The same for a project folder, with its stored arrangement (an empty one
// when it has none or it does not read).
std::vector<Entity> project_entities_in(const std::filesystem::path& project,
                                        const Session& session);

// The timbre words of a run of bars against a reference level in dB:
// "silent" when no bar sounds above -60 dB, else from the energy-weighted
// band shares, centroid and width, the mean crest and the level.
std::vector<std::string> timbre_words(std::span<const BarStats> bars, float reference_db);

// The sections that share a bar with [start_bar, end_bar), in session order.
std::vector<const Section*> sections_overlapping(const std::vector<Section>& sections,
                                                 std::uint32_t start_bar, std::uint32_t end_bar);

}  // namespace sorvani::tags
