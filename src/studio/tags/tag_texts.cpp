#include "studio/tags/tag_texts.h"
#include "base/text/text.h"

namespace sorvani::tags {

std::string ruvo_not_started_note(std::string_view reason) {
  return "ruvo could not be started: " + std::string(reason);
}

std::string ruvo_failed_note(std::string_view last_line) {
  return "ruvo failed: " + std::string(last_line);
}

std::string ruvo_stopped_note(std::chrono::milliseconds limit) {
  const bool whole = limit.count() > 0 && limit.count() % 1000 == 0;
  const std::string amount = whole ? text::counted(limit.count() / 1000, "second")
                                   : text::counted(limit.count(), "millisecond");
  return "ruvo failed: it did not finish within " + amount + " and was stopped";
}

std::string unsaved_graph_note(const std::optional<std::string>& note, std::string_view reason) {
  std::string text = "graph.json could not be saved: " + std::string(reason);
  if (note && !note->empty()) return *note + "; " + text;
  return text;
}

}  // namespace sorvani::tags
