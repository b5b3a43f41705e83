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

#include "records/live_set.h"
#include "records/live_set_reply.h"

namespace sorvani::live_play {

using ProposedFiles = std::vector<std::pair<std::string, std::string>>;

// A proposal's body is read whole; it carries a few mix lines and a few
// small programs.
inline constexpr std::size_t kProposalBodyLimit = 4u << 20;
inline constexpr std::size_t kProposalTextLimit = 256u << 10;
inline constexpr std::size_t kProposedFileLimit = 1u << 20;
inline constexpr std::size_t kProposedFilesMost = 16;
// A proposal's text and programs together. Every accepted proposal stays
// in the set's record whole, and the record has a ceiling of its own
// (live_session::kMostRecordBytes, counted in the bytes record.json
// stores), which the record's save keeps.
inline constexpr std::size_t kMostProposalBytes = 1u << 20;

// The first thing wrong with the proposal's text size or files, as the
// refusal the producer sees; none when they may be judged.
std::optional<ProposalIssue> proposal_files_refusal(const Proposal& proposal);

// The refusal of a proposal by `me` that the record holding `entries`
// cannot take (its save found it past what proposals may fill), with a
// remedy that works: to end the set and host it again when a new hosting
// of the set as it would stand (the proposal taken) starts a record that
// takes it, else which programs or lines to take out first. Counts a whole
// record: blocking work.
ProposalIssue record_full_refusal(const std::string& set, const std::vector<Entry>& entries,
                                  const std::string& me, const Proposal& proposal);

}  // namespace sorvani::live_play
