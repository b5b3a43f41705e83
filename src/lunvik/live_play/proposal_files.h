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
// in the set's record whole, which a joining guest reads in one reply (a
// peer's reply is at most 16 MiB), so the record has a ceiling of its own,
// counted as record.json keeps it (compact JSON).
inline constexpr std::size_t kMostProposalBytes = 1u << 20;
inline constexpr std::size_t kMostRecordBytes = 8u << 20;

// The first thing wrong with the proposal's text size or files, as the
// refusal the producer sees; none when they may be judged.
std::optional<ProposalIssue> proposal_files_refusal(const Proposal& proposal);

// The refusal of a proposal that would take the record holding `entries`
// past kMostRecordBytes; none when it fits. Reads the whole record: blocking
// work.
std::optional<ProposalIssue> record_size_refusal(const std::vector<Entry>& entries, const Proposal& proposal);

}  // namespace sorvani::live_play
