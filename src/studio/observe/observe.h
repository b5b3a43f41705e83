#pragma once
// One render exported from FL Studio, observed: the file's measurement, the
// FL Studio project found beside it, and notes on whatever could not be
// observed. The `observe` command prints it; the kernel's observation task
// adds the model's distinctions and records it in the runtime graph.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/runtime_graph.h"
#include "integrations/ollama/ollama.h"
#include "records/export_event.h"

namespace sorvani::observe {

// Reads an FL Studio project file (".flp"). A file that cannot be read as a
// project gives a project whose `note` says why.
class ProjectReader {
 public:
  virtual ~ProjectReader() = default;
  virtual ExportProject read(const std::filesystem::path& project_file) const = 0;
};

// The reader of FL Studio's own project files (read_fl_project).
std::shared_ptr<const ProjectReader> default_project_reader();

// The project beside a render: in the render's folder, then in the folder
// above, "<stem>.flp" when it is a file, else the folder's only ".flp"
// entry (any letter case). None when neither folder gives one.
std::optional<std::filesystem::path> find_project_beside(const std::filesystem::path& render);

// Never fails: what cannot be observed becomes a note ("measurement: ...",
// "project: ...", "project: no .flp found beside this render"). Blocking.
ExportEvent observe_render(const std::filesystem::path& render, const ProjectReader& projects);

// "<path>|<modification time in unix ms>", 0 when the time cannot be read
// or lies before 1970: one key per version of a file.
std::string format_path_with_mtime(const std::filesystem::path& path);

// What the model is shown: one line per measurement, then the project's
// devices when it names any; lines joined by a line feed.
std::string observation_text(const ExportEvent& event);

// What the model named, or the note on why it named nothing usable.
struct ModelWords {
  std::vector<std::string> distinctions;
  std::optional<std::string> note;  // "model unreachable: ...", ...
};

// Asks the configured model for the distinctions of an observation whose
// text is not empty. Blocking, within the client's time limit.
ModelWords ask_for_distinctions(const ollama::OllamaClient& ollama,
                                const std::string& observation);

// The node an export is recorded on: "render.<stem>".
std::string export_node(const ExportEvent& event);

// Records the export on its node: the chunks "measurement", "project" and
// "model" with their values, and one anomaly per note. Every value names
// the node itself as its source, so no edge is induced.
void record_export(graph::RuntimeGraph& graph, const ExportEvent& event);

}  // namespace sorvani::observe
