#include "lunvik/set_render/bounce.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "base/fs/fs.h"
#include "base/process/pause_point.h"
#include "daw/audio/wav.h"

namespace sorvani::set_render {
namespace {

// The number of a bounce file's name, none for any other name. More than
// nine digits is nobody's bounce and would not add one safely.
std::optional<std::uint64_t> bounce_number(std::string_view name) {
  std::string_view stem;
  if (name.ends_with(".wav") || name.ends_with(".json"))
    stem = name.substr(0, name.rfind('.'));
  if (stem.size() < 2 || stem.size() > 10 || stem[0] != 'r') return std::nullopt;
  std::uint64_t n = 0;
  for (char c : stem.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

void remove_quietly(const fs::Path& path) { (void)fs::remove_file(path); }

// The studio's failure, unless something else holds a name it writes.
Error internal_error(Error error) {
  error.kind = fs::told_failure_kind(error.message);
  return error;
}

// A failure of the temporary file, told of the bounce it was to become:
// the producer knows no other name.
Error bounce_error(Error error, const fs::Path& partial, const fs::Path& wav_path) {
  const std::string from = partial.string();
  for (std::size_t at; (at = error.message.find(from)) != std::string::npos;) {
    error.message.replace(at, from.size(), wav_path.string());
  }
  return internal_error(std::move(error));
}

}  // namespace

std::string bounce_stem(std::uint64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "r" + digits;
}

bool is_bounce_file_name(std::string_view name) {
  constexpr std::size_t kMostDigits = 19;
  if (name.size() < 5 || !name.starts_with('r') || !name.ends_with(".wav")) return false;
  const std::string_view digits = name.substr(1, name.size() - 5);
  if (digits.size() < 4 || digits.size() > kMostDigits) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // bounce_stem pads to four digits only: r00001 is no bounce's name.
  return digits.size() == 4 || digits.front() != '0';
}

std::uint64_t next_bounce_number(const fs::Path& bounces) {
  auto entries = fs::list_folder(bounces);
  if (!entries) return 1;
  std::uint64_t highest = 0;
  for (const fs::FolderEntry& entry : *entries) {
    if (auto n = bounce_number(entry.name)) highest = std::max(highest, *n);
  }
  return highest + 1;
}

json::Value bounce_summary(const std::string& file, const RenderedSet& rendered,
                           double render_seconds) {
  const mix::MixPlan& plan = rendered.timeline;
  const double frames = static_cast<double>(rendered.frames);
  // The floor is taken in the peak's own width, as the peak was measured.
  const float floored = std::max(rendered.peak, 1e-9f);
  json::Value summary = json::Value::object();
  summary["file"] = file;
  summary["from_bar"] = std::min(rendered.start, plan.length) / plan.bar_frames + 1;
  summary["peak_db"] = 20 * std::log10(static_cast<double>(floored));
  summary["render_seconds"] = render_seconds;
  summary["seconds"] = frames / static_cast<double>(plan.sample_rate);
  summary["tempo"] = plan.tempo;
  summary["to_bar"] = (rendered.start + frames) / plan.bar_frames + 1;
  return summary;
}

Result<json::Value> write_set_bounce(const fs::Path& set_folder, std::uint32_t sample_rate,
                                     const RenderInto& render) {
  const fs::Path bounces = set_folder / "bounces";
  // A folder that cannot be made shows as the WAV that cannot be created.
  (void)fs::create_folders(bounces);
  const std::string stem = bounce_stem(next_bounce_number(bounces));
  const fs::Path wav_path = bounces / (stem + ".wav");
  const fs::Path summary_path = bounces / (stem + ".json");

  // Streamed into a temporary file beside it and moved onto its name once
  // finished: a render killed part way leaves a temporary the leftovers
  // sweep knows, never a half bounce under a bounce's name.
  const fs::Path partial = fs::temporary_path_for(wav_path);
  auto created = audio::WavWriter::create_new(partial.string(), sample_rate, 2);
  if (!created) return bounce_error(std::move(created).error(), partial, wav_path);
  audio::WavWriter writer = std::move(*created);

  const auto began = std::chrono::steady_clock::now();
  std::optional<Error> sink_failure;
  const mixer::SampleSink sink = [&](std::span<const float> block) {
    if (sink_failure || block.empty()) return;
    if (auto written = writer.write_interleaved(block); !written)
      sink_failure = std::move(written).error();
  };
  auto rendered = render(sink);
  if (!rendered || sink_failure) {
    // Nothing of a failed render stays: a partial WAV would read as a bounce.
    (void)writer.finalize();
    remove_quietly(partial);
    if (!rendered) return std::move(rendered).error();
    return bounce_error(std::move(*sink_failure), partial, wav_path);
  }
  if (auto finished = writer.finalize(); !finished) {
    remove_quietly(partial);
    return bounce_error(std::move(finished).error(), partial, wav_path);
  }
  if (Status placed = fs::move_new_into_place(partial, wav_path); !placed) {
    remove_quietly(partial);
    return internal_error(std::move(placed).error());
  }
  process::pause_point("set-render-audio-placed");
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  json::Value summary = bounce_summary(stem + ".wav", *rendered, elapsed);
  if (auto saved = fs::write_new_file(summary_path, json::write_value_pretty(summary)); !saved) {
    // A bounce without its summary is not one the studio can show.
    remove_quietly(wav_path);
    return internal_error(std::move(saved).error());
  }
  return summary;
}

std::vector<fs::Path> sweep_unfinished_bounces(const fs::Path& set_folder) {
  std::vector<fs::Path> removed;
  const fs::Path bounces = set_folder / "bounces";
  auto entries = fs::list_folder(bounces);
  if (!entries) return removed;
  for (const fs::FolderEntry& entry : *entries) {
    if (!is_bounce_file_name(entry.name) || !fs::is_file(entry.path)) continue;
    const fs::Path summary = bounces / (entry.name.substr(0, entry.name.size() - 4) + ".json");
    std::error_code missing;
    if (std::filesystem::symlink_status(summary, missing).type() != std::filesystem::file_type::not_found) continue;
    if (fs::remove_file(entry.path)) removed.push_back(entry.path);
  }
  return removed;
}

}  // namespace sorvani::set_render
