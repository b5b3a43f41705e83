#pragma once
// A set render written as a bounce: the next numbered pair in the set's
// `bounces` folder, `r<NNNN>.wav` (2-channel 32-bit float at the set's
// rate, streamed block by block) and `r<NNNN>.json` (the summary the
// browser shows). Numbers follow the highest already there, and both files
// are created new, never over a file that is there. A failed render leaves
// no WAV behind; a summary that cannot be written fails the bounce.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/fs/fs.h"
#include "base/json/value.h"
#include "lunvik/set_render/set_render.h"

namespace sorvani::set_render {

// "r" and the number with at least four digits: r0007, r12345.
std::string bounce_stem(std::uint64_t number);

// Whether `name` is one a bounce's WAV is written under: "r", four digits
// or five or more without a leading zero (at most 19, as many as the
// numbering reaches), ".wav". A name that passes is one plain file name,
// never a path.
bool is_bounce_file_name(std::string_view name);

// One more than the highest number of a bounce (r<digits>.wav or .json)
// in the folder; 1 when there is none or the folder cannot be listed.
std::uint64_t next_bounce_number(const fs::Path& bounces);

// Runs a render into the given sink.
using RenderInto = std::function<Result<RenderedSet>(const mixer::SampleSink& sink)>;

// The summary of a finished render; keys in name order, a number that is
// not finite written null.
json::Value bounce_summary(const std::string& file, const RenderedSet& rendered,
                           double render_seconds);

// Renders into the next numbered WAV of `<set folder>/bounces` at
// `sample_rate` and writes the summary beside it; gives the summary.
// Failures: the render's own (422), the files that cannot be created,
// written, finished or summarised (500; the WAV goes again).
Result<json::Value> write_set_bounce(const fs::Path& set_folder, std::uint32_t sample_rate,
                                     const RenderInto& render);

// The bounces of the set's folder that a render killed between its two
// files left: a WAV under a bounce's name without the summary beside it,
// which no finished render leaves, and which would be served and listed as
// a bounce. Removed; gives what went. For the sweep at start-up, while no
// render runs.
std::vector<fs::Path> sweep_unfinished_bounces(const fs::Path& set_folder);

}  // namespace sorvani::set_render
