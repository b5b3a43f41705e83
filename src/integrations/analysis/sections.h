#pragma once
// Sections of a track: where the character of the music changes between
// groups of bars, snapped to four-bar phrases, each given a kind and a marker
// name a live set can jump to ("drop1", "break2a").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "integrations/analysis/track_analysis.h"
#include "records/analysis.h"

namespace sorvani::analysis {

// Bars [start, end) (0-based) of one section and its kind.
struct BarSection {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string kind;  // "drop", "break" or "groove" before renaming
};

// The markers of a track from its bar cells and bar levels (one each per bar).
std::vector<Marker> find_markers(std::span<const GridCell> bar_cells,
                                 std::span<const BarLevel> bar_levels);

// Per-bar distance between the mean feature row of the `span` bars before and
// of the `span` bars from that bar on; 0 at bar 0.
using FeatureRow = std::vector<double>;
std::vector<double> novelty_curve(std::span<const FeatureRow> rows, std::size_t span);

// The element at index round(p (count - 1)) of the sorted values; 0 when empty.
float quantile(std::span<const float> values, double p);

// Section boundaries (0, the picked bars, then `bar_count`) from the combined
// novelty, one value per bar.
std::vector<std::size_t> section_boundaries(std::span<const double> novelty);

// Renames sections by their place around the drops and names them as markers.
std::vector<Marker> markers_from_sections(std::vector<BarSection> sections);

}  // namespace sorvani::analysis
