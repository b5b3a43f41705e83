#pragma once
// The Ollama client's kernel state by name only.

namespace sorvani::ollama {
struct OllamaState;
class ModelListProbe;
}  // namespace sorvani::ollama
