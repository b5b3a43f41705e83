#pragma once
// Having the local model write one program in keltra or dornet from the
// producer's own words: the prompt that teaches it the language, the
// cleaning of what it writes, and the fixed skeletons answered (with a note
// saying why) when the model cannot be reached or read. Whatever text is
// answered comes with its check report; nothing is stored.

#include <string>
#include <string_view>

#include "integrations/ollama/ollama.h"
#include "records/program_bodies.h"

namespace sorvani::compose {

// The sampling settings of a composition.
inline constexpr ollama::GenerateOptions kComposeOptions{0.2, 512};

// The language's template (keltra's with the operator reference in it),
// then the request and one line feed.
std::string build_compose_prompt(bool keltra, std::string_view request);

// Trimmed; a reply that opens with a code fence loses the fence, its info
// line and a closing fence. Fences anywhere else stay.
std::string clean_model_text(std::string_view text);

// The first three ASCII words of the request, lower-cased and joined by
// "_"; "untitled" when there is none.
std::string skeleton_name(std::string_view request);
std::string skeleton_program(bool keltra, std::string_view name);

// Asks the model once and answers the cleaned text, or the skeleton with
// its note, together with the check of that text. Blocking.
ComposeReply compose_program(const ollama::OllamaClient& ollama, std::string_view language,
                             std::string_view request);

}  // namespace sorvani::compose
