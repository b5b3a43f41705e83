#pragma once
// The program files a proposal brings, checked before anything is locked or
// written: only .klx programs, named by a plain relative path inside the
// set's folder, outside the folders the studio itself keeps there (live/,
// tracks/, bounces/), and within the sizes a proposal may carry.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/live_set_reply.h"

namespace sorvani::live_play {

using ProposedFiles = std::vector<std::pair<std::string, std::string>>;

// A proposal's body is read whole; it carries a few mix lines and a few
// small programs.
inline constexpr std::size_t kProposalBodyLimit = 4u << 20;
inline constexpr std::size_t kProposalTextLimit = 256u << 10;
inline constexpr std::size_t kProposedFileLimit = 1u << 20;
inline constexpr std::size_t kProposedFilesMost = 16;

// The first thing wrong with the proposal's text size or files, as the
// refusal the producer sees; none when they may be judged.
std::optional<ProposalIssue> proposal_files_refusal(const Proposal& proposal);

}  // namespace sorvani::live_play
