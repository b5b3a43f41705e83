/*
 * Turns one exported render into an ExportEvent, then into the text a model is shown and the
 * values a runtime graph keeps. observe_render measures the file and looks for a project by the
 * render's stem; a failure in either becomes a note on the event instead of ending the work.
 * observation_text and ask_for_distinctions serve the model step, and the caller must put the
 * returned distinctions into the event before record_export writes it under the node named by the
 * stem. The calls share no state except the one default reader.
 */
#include "studio/observe/observe.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "assist/distinctions/distinctions.h"
#include "base/fs/fs.h"
#include "base/text/text.h"
#include "integrations/loudness/measure.h"
#include "studio/observe/fl_project.h"

namespace sorvani::observe {
namespace {

// A note has no resolution of its own: the smallest positive normal double.
constexpr double kNoteFloor = 2.2250738585072014e-308;
constexpr std::string_view kNoProject = "project: no .flp found beside this render";

// The name's text before its last dot; a name whose only dot opens it is
// taken whole. None when the path has no name or the stem is not UTF-8.
std::optional<std::string> stem_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // "mix.final.wav" gives "mix.final", while ".wav" stays ".wav": cutting at a dot in position 0
  // would leave an empty stem.
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  // With no stem, observe_render falls back to "untitled" and find_project_beside searches no
  // folder.
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// Only the text after the last dot counts, in any letter case: "Song.FLP" passes, "song.flp.bak"
// does not, and neither does a bare ".flp", whose dot opens the name.
bool has_project_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return text::is_valid_utf8(extension) && text::ascii_lower(extension) == "flp";
}

// An exact name wins even among several projects; the fallback takes a lone project of any name.
// In a folder with a.flp and b.flp, the render b.wav gets b.flp and c.wav gets none. A folder that
// cannot be listed also gives none.
std::optional<std::filesystem::path> project_in(const std::filesystem::path& folder,
                                                const std::string& stem) {
  const auto named = folder / (stem + ".flp");
  if (fs::is_file(named)) return named;
  auto entries = fs::list_folder(folder);
  if (!entries) return std::nullopt;
  std::optional<std::filesystem::path> only;
  for (const auto& entry : entries.value()) {
    if (!has_project_extension(entry.name)) continue;
    if (only) return std::nullopt;  // two or more: none is the render's
    only = entry.path;
  }
  return only;
}

// Gives 0 both for an empty file and for one whose size cannot be read, so 0 alone does not tell
// them apart.
std::uint64_t file_bytes(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// What the measurement had to say beside its figures (samples that were
// not numbers, say) goes to `notes`.
ExportAudio measured(const std::filesystem::path& path, std::vector<std::string>& notes) {
  loudness::MeasuredFile file = loudness::measure_audio_file(path.string());
  // Assigned, not appended: whatever the caller's vector held before is replaced.
  notes = std::move(file.notes);
  ExportAudio audio;
  audio.sample_rate = file.sample_rate;
  audio.channels = file.channels;
  audio.frames = file.frames;
  audio.duration_seconds = file.seconds;
  audio.measurements = std::move(file.measurements);
  audio.note = std::move(file.error);
  return audio;
}

class FlProjectReader final : public ProjectReader {
 public:
  ExportProject read(const std::filesystem::path& file) const override {
    return read_fl_project(file);
  }
};

void emit(graph::RuntimeGraph& graph, const std::string& node, std::optional<Value> value) {
  // A value the graph refuses (its floor not above zero) is left out.
  if (value) graph::emit_value(graph, node, std::move(*value), node);
}

json::Value string_array(const std::vector<std::string>& texts) {
  json::Value array = json::Value::array();
  for (const auto& text : texts) array.as_array().emplace_back(text);
  return array;
}

}  // namespace

std::shared_ptr<const ProjectReader> default_project_reader() {
  // Built on the first call and shared by later callers. The reader has no fields, so threads can
  // use it at once.
  static const auto reader = std::make_shared<const FlProjectReader>();
  return reader;
}

std::optional<std::filesystem::path> find_project_beside(const std::filesystem::path& render) {
  const auto stem = stem_of(render);
  if (!stem) return std::nullopt;
  // A relative path is taken from the current folder, which has parents.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(render, ec);
  if (ec) return std::nullopt;
  const auto folder = absolute.parent_path();
  const auto above = folder.parent_path();
  // For "/mix.wav" the folder is "/" and so is its parent, which ends the search before any folder
  // is looked into.
  if (folder.empty() || above.empty() || above == folder) return std::nullopt;
  // project_in gives none both for no project and for too many, so an ambiguous folder does not
  // stop the search. For "/music/song/out/mix.wav" it tries "/music/song/out", then "/music/song".
  for (const auto& searched : {folder, above}) {
    if (auto found = project_in(searched, *stem)) return found;
  }
  return std::nullopt;
}

ExportEvent observe_render(const std::filesystem::path& render, const ProjectReader& projects) {
  ExportEvent event;
  event.path = fs::display(render);
  // Renders without a usable stem all share this name, and therefore the node "render.untitled".
  event.stem = stem_of(render).value_or("untitled");
  event.bytes = file_bytes(render);
  std::vector<std::string> measured_notes;
  event.audio = measured(render, measured_notes);
  // A failed measurement does not return early: its error comes first among the notes, then the
  // measurement's own remarks, and the project is still looked for.
  if (event.audio.note) event.notes.push_back("measurement: " + *event.audio.note);
  for (const std::string& note : measured_notes) event.notes.push_back("measurement: " + note);
  if (const auto file = find_project_beside(render)) {
    // The project stays on the event even when it carries a note, so whatever was read from it is
    // still shown and recorded.
    event.project = projects.read(*file);
    if (event.project->note) event.notes.push_back("project: " + *event.project->note);
  } else {
    event.notes.emplace_back(kNoProject);
  }
  return event;
}

std::string format_path_with_mtime(const std::filesystem::path& path) {
  std::int64_t millis = 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && info.st_mtim.tv_sec >= 0) {
    // Widened to 64 bits before multiplying. 1700000000 s and 250999999 ns give 1700000000250: the
    // division drops what is below a millisecond, so two changes within one millisecond share a
    // key.
    millis = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
             info.st_mtim.tv_nsec / 1'000'000;
  }
  return fs::display(path) + "|" + std::to_string(millis);
}

// Gives an empty string when there are neither measurements nor devices; observe_with_model takes
// that as the sign not to ask the model. There is no line feed at the end, since
// ask_for_distinctions adds its own.
std::string observation_text(const ExportEvent& event) {
  std::vector<std::string> lines;
  for (const Measurement& m : event.audio.measurements) {
    lines.push_back(distinctions::measurement_line(m));
  }
  if (event.project && !event.project->devices.empty()) {
    std::string line = "devices in the chain: ";
    for (std::size_t i = 0; i < event.project->devices.size(); ++i) {
      if (i > 0) line += ", ";
      line += event.project->devices[i];
    }
    lines.push_back(std::move(line));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

ModelWords ask_for_distinctions(const ollama::OllamaClient& ollama,
                                const std::string& observation) {
  std::string prompt(distinctions::kDistinctionPrompt);
  prompt += observation;
  prompt += '\n';
  ModelWords words;
  auto answer = ollama::generate_json_answer(ollama, prompt);
  // Without an answer there is nothing to parse: the distinctions stay empty and the note carries
  // the error's message.
  if (!answer) {
    words.note = answer.error().message;
    return words;
  }
  distinctions::DistinctionsOutcome outcome = distinctions::parse_model_words_reply(answer.value());
  words.distinctions = std::move(outcome.distinctions);
  words.note = std::move(outcome.error);
  return words;
}

// Built from the stem alone, so renders of the same name in different folders, or with different
// extensions, are recorded on one node.
std::string export_node(const ExportEvent& event) { return "render." + event.stem; }

void record_export(graph::RuntimeGraph& graph, const ExportEvent& event) {
  using namespace graph;
  const std::string node = export_node(event);
  // Attached even when the render gave no measurements, unlike the "model" chunk below, which
  // needs at least one distinction.
  attach_chunk(graph, node, "measurement");
  for (const Measurement& m : event.audio.measurements) {
    emit(graph, node, new_number_value(m.channel, m.value, m.floor, m.unit, "measurement"));
  }
  if (event.project) {
    if (!event.project->devices.empty()) {
      attach_chunk(graph, node, "project");
      emit(graph, node,
           new_graph_value(node + ".devices", string_array(event.project->devices), 1.0, "",
                           ValueKind::finding, "project"));
    }
    if (event.project->tempo) {
      emit(graph, node,
           new_reading_value(node + ".tempo", *event.project->tempo, 0.001, "bpm", "project"));
    }
  }
  if (!event.distinctions.empty()) {
    attach_chunk(graph, node, "model");
    emit(graph, node,
         new_graph_value(node + ".distinctions", string_array(event.distinctions), 1.0, "",
                         ValueKind::finding, "model"));
  }
  // The graph refuses a floor that is not above zero, so a note passes kNoteFloor, the least
  // normal value that meets the rule; with 0 the note would be left out.
  for (const std::string& note : event.notes) {
    emit(graph, node,
         new_graph_value(node + ".note", json::Value(note), kNoteFloor, "", ValueKind::anomaly,
                         "studio"));
  }
}

}  // namespace sorvani::observe
