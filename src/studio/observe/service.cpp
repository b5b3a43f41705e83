/*
 * Joins the steps of one observation in order: observe the render, build the text from the event,
 * ask the model, and add its words or its note to the same event.
 */
#include "studio/observe/service.h"

#include <string>
#include <utility>

#include "studio/observe/observe.h"

namespace sorvani::observe {

ExportEvent observe_with_model(const std::filesystem::path& render, const ProjectReader& projects,
                               const ollama::OllamaClient& ollama) {
  ExportEvent event = observe_render(render, projects);
  const std::string text = observation_text(event);
  // No measurements and no devices leave nothing to ask about, so the model is not called and no
  // "model: ..." note is added.
  if (text.empty()) return event;
  ModelWords words = ask_for_distinctions(ollama, text);
  event.distinctions = std::move(words.distinctions);
  if (words.note) event.notes.push_back("model: " + *words.note);
  return event;
}

}  // namespace sorvani::observe
