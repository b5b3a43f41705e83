#include "lunvik/live_play/proposal_files.h"

#include <filesystem>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "records/live_set.h"
#include "lunvik/live/codes.h"

namespace sorvani::live_play {
namespace {

ProposalIssue file_refusal(std::string message) {
  return {"rule:live-file", std::move(message), "name a .klx file by a path inside the set's folder", 0,
          std::nullopt};
}

// live/, tracks/ and bounces/ hold what the studio writes itself (the
// record, the downloaded tracks, renders); a program never goes there.
bool in_kept_folder(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(name).lexically_normal();
  const std::string first = path.begin() == path.end() ? std::string() : path.begin()->string();
  return first == "live" || first == "tracks" || first == "bounces";
}

bool names_program(const std::string& name) {
  return live::is_plain_file_name(name) && name.ends_with(".klx") && name.find('\\') == std::string::npos &&
         !in_kept_folder(name);
}

std::size_t proposal_bytes(const Proposal& proposal) {
  std::size_t bytes = proposal.text.size();
  for (const auto& [name, text] : proposal.files) bytes += name.size() + text.size();
  return bytes;
}

}  // namespace

std::optional<ProposalIssue> proposal_files_refusal(const Proposal& proposal) {
  for (const auto& [name, text] : proposal.files) {
    if (!names_program(name)) {
      return file_refusal(json::debug_quoted(name) + " is not a .klx file inside the set");
    }
  }
  if (proposal.text.size() > kProposalTextLimit) {
    return ProposalIssue{"rule:live-size", "a proposal's text is at most 256 KB",
                         "propose fewer lines at a time", 0, std::nullopt};
  }
  if (proposal.files.size() > kProposedFilesMost) {
    return ProposalIssue{"rule:live-size", "a proposal brings at most 16 files",
                         "propose fewer files at a time", 0, std::nullopt};
  }
  for (const auto& [name, text] : proposal.files) {
    if (text.size() > kProposedFileLimit) {
      return ProposalIssue{"rule:live-size", json::debug_quoted(name) + " is larger than 1 MB",
                           "keep a program under 1 MB", 0, std::nullopt};
    }
  }
  if (proposal_bytes(proposal) > kMostProposalBytes) {
    return ProposalIssue{"rule:live-size", "a proposal brings at most 1 MB of text and programs in all",
                         "propose fewer or smaller programs at a time", 0, std::nullopt};
  }
  return std::nullopt;
}

std::optional<ProposalIssue> record_size_refusal(const std::vector<Entry>& entries, const Proposal& proposal) {
  const std::size_t held = json::write_value_compact(to_json_value(entries)).size();
  if (held + proposal_bytes(proposal) <= kMostRecordBytes) return std::nullopt;
  return ProposalIssue{"rule:live-size",
                       "the set's record is at most 8 MB, and this proposal would take it past that",
                       "end the set and host it again to start a new record", 0, std::nullopt};
}

}  // namespace sorvani::live_play
