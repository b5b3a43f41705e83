#pragma once
// The use cases of a project's sound examples, each once: the routes and
// the tests call them. All of them block (file work, decoding, analysis,
// renders) and run on the blocking pool or a request's own task as the
// routes decide. Failures carry a kind for the route's reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"
#include "daw/examples/analysis.h"
#include "daw/examples/notes.h"
#include "records/example_bodies.h"
#include "records/session_fwd.h"

namespace sorvani::examples {

// The slug and the stored file's extension an uploaded name gives.
struct UploadName {
  std::string base_slug;  // before any "-2", "-3" ...
  std::string extension;  // lower-case letters and digits, else "wav"
};
UploadName upload_name(std::string_view name);

// Makes an example of an uploaded file: `body_file` (which this moves into
// the examples folder) is stored under a fresh slug, decoded, cached and
// given notes. The slug is claimed (examples/.<slug>.upload, locked while
// the upload runs), so two uploads never share one and a killed upload
// keeps none taken; the notes come last, so until then there is no
// example. What stood under the stored or the cached file's name (a link,
// a FIFO) is replaced, never written through. The message is the file
// system's, the decoder's or the WAV writer's; a failed decode leaves no
// stored file behind.
Result<ExampleEntry> store_uploaded_example(const Path& project, const std::string& name,
                                            const Path& body_file);

// The longest slug an upload's name may give: the files named after it (the
// claim, the notes and their temporary file) stay within the system's
// 255 bytes. A longer name is refused with `too_long_name_text` (the
// upload route puts the name before it).
inline constexpr std::size_t kLongestExampleSlug = 160;
std::string too_long_name_text();

// What uploads killed part way left in the examples folder, removed:
// their temporary files, an unheld claim with the audio and cache it names
// when no notes were written, and the empty notes file an older studio
// claimed a slug with. A running upload's files are never touched. Gives
// what was removed.
std::vector<Path> sweep_interrupted_uploads(const Path& project);

// Every example of the project, by slug.
std::vector<ExampleEntry> list_examples(const Path& project);

// Replaces the regions and the hits (sorted by time). not_found when the
// example does not exist; the write's failure otherwise.
Result<ExampleEntry> save_example_notes(const Path& project, std::string_view slug,
                                        NotesBody body);

// Removes the notes first, then the stored audio (only when `original` is
// the slug with a plain extension) and the cache. not_found when the
// example does not exist.
Status delete_example(const Path& project, std::string_view slug);

struct ExamplePeaks {
  std::uint64_t per = 128;
  std::vector<std::pair<float, float>> peaks;
};
// The waveform overview of the decoded cache: about 8000 buckets.
Result<ExamplePeaks> compute_example_peaks(const Path& cache);
// The same of the example `slug`, from its decoded cache as
// `decoded_example_file` gives it.
Result<ExamplePeaks> example_peaks(const Path& project, std::string_view slug);

// The example's decoded cache, `examples/.decoded/<slug>.wav`, when it is a
// regular file that reads as a WAV; otherwise (missing, a FIFO, a link,
// one cut short) it is no cache, as the peaks cache is treated: the
// example's stored audio is decoded into it again. not_found when there is
// no such example; the decoder's or the writer's failure, naming the file.
Result<Path> decoded_example_file(const Path& project, std::string_view slug);

// Suggested hits of the cached audio between two times.
Result<std::vector<Hit>> example_hits(const Path& project, std::string_view slug,
                                      const Span& span);

// {"bands", "profile", "what"} of the picked part of the example.
Result<json::Value> example_profile(const Path& project, const ExampleEntry& example,
                                    const Pick& pick);

// {"bands": [...29 centres]} and the profile's own object.
json::Value band_centres_value();
json::Value level_stats_to_value(const SoundProfile& profile);

// Compares a range of the song heard through one target with a part of an
// example, proposes inserts and writes the four audition files into
// <project>/bounces/plans/match-<slug>. Messages are the producer's.
struct MatchInputs {
  Pick pick;
  ExampleEntry example;
  std::string target;
  Path project;
  double from = 0.0;
  double to = 0.0;
};
Result<json::Value> run_match(const MatchInputs& inputs, const Session& session);

// "1:05" or "1:05.5".
std::string song_time_text(double seconds);

}  // namespace sorvani::examples
