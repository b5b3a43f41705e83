#pragma once
// How far each keltra target lies inside or outside its bound, measured on
// the bounces of one render. The programs are read from disk at every call,
// so an edited target is judged against the last render without rendering
// again. A construct binds to a bounce by its name: "Master" to the master,
// "Drums", "drum_bus", "bus_drums" or "drum" to the bus "drums", "Lead
// Vox" to the track "lead-vox".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/render_report.h"

namespace sorvani::render {

// The name's ASCII capitals lower-cased, then every blank and "-" as "_".
std::string binding_key(std::string_view name);

// The measurement channel a target's metric names ("integrated" is
// "loudness.integrated"); empty for a metric the renders do not measure.
std::string_view metric_channel(std::string_view metric);

// Appends every ".klx" program below `folder`, passing over names that
// begin with "." and folders met twice (a link back up the tree).
void collect_keltra_files(const std::filesystem::path& folder,
                          std::vector<std::filesystem::path>& files);

// One margin per target of every construct of every program under `dir`
// that reads and parses, programs in path order. Never fails: what cannot
// be read or parsed has no margins. A peak bounded from above (`peak <
// -1`) is judged on the true peak where the bounce has one, so a file one
// of whose channels is over the bound never passes; the margin's channel
// says which figure was judged.
std::vector<Margin> evaluate_margins(const std::filesystem::path& dir,
                                     const std::vector<Bounce>& bounces);

}  // namespace sorvani::render
