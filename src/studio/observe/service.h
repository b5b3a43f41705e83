#pragma once
// The observation of one render exported into the watched folder, as the
// kernel's observation job runs it: the render measured, the FL Studio
// project beside it read, and the model asked for its distinctions. The job
// (routes/observe_routes.h) waits for the file to settle, keeps each
// version once, records the event in the runtime graph and publishes it.

#include <filesystem>

#include "integrations/ollama/ollama.h"
#include "records/export_event.h"
#include "studio/observe/observe_fwd.h"

namespace sorvani::observe {

// Never fails: what cannot be observed becomes a note, and a model that
// names nothing usable says why in "model: ..." Blocking, within the
// client's time limit: run it on the blocking pool.
ExportEvent observe_with_model(const std::filesystem::path& render, const ProjectReader& projects,
                               const ollama::OllamaClient& ollama);

}  // namespace sorvani::observe
