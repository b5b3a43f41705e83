#pragma once
// Asking a provider, after a render, for the distinctions its master
// draws: one non-streamed chat request with the master's measurements,
// and what became of it. Blocking: run it on the blocking pool.

#include <string>
#include <string_view>
#include <vector>

#include "assist/assistant.h"
#include "records/measurement.h"

namespace sorvani::assist {

// The instruction, then one line per measurement.
std::string distinctions_user_text(const std::vector<Measurement>& measurements);

struct DistinctionsAnswer {
  enum class Kind {
    nothing,  // no model, or an answer without usable distinctions: silence
    found,    // `distinctions` from `model`
    failed,   // the provider call failed: `failure` says why
  };
  Kind kind = Kind::nothing;
  std::string model;
  std::vector<std::string> distinctions;
  std::string failure;
};

DistinctionsAnswer ask_distinctions(AssistantState& assistant, std::string_view provider,
                                    const std::vector<Measurement>& measurements);

}  // namespace sorvani::assist
