/*
 * Checks what a proposal brings by name, count and size, and words the refusal of one that the
 * set's record has no room for. The first check reads nothing but the proposal and stops at the
 * first fault, so a producer is told one thing at a time. The second builds in memory the record a
 * new hosting would start with, measures it, and picks its remedy by that size. Both answer with a
 * ProposalIssue and leave the open set and its record alone.
 */
#include "lunvik/live_play/proposal_files.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "records/live_set.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/record.h"
#include "lunvik/live_play/shared_tracks.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/service.h"

namespace sorvani::live_play {
namespace {

ProposalIssue file_refusal(std::string message) {
  return {"rule:live-file", std::move(message), "name a .klx file by a path inside the set's folder", 0,
          std::nullopt};
}

// live/, tracks/ and bounces/ hold what the studio writes itself (the
// record, the downloaded tracks, renders); a program never goes there.
bool in_kept_folder(const std::string& name) {
  // Normalising comes first, so "./live/a.klx" and "x/../live/a.klx" are both seen to start in
  // live/. Only the first part is compared: "drums/live/a.klx" is not in a kept folder.
  const std::filesystem::path path = std::filesystem::path(name).lexically_normal();
  // An empty path has no first part, and its begin() must not be dereferenced.
  const std::string first = path.begin() == path.end() ? std::string() : path.begin()->string();
  return first == "live" || first == "tracks" || first == "bounces";
}

bool names_program(const std::string& name) {
  // A backslash is an ordinary character in a POSIX path, so "live\a.klx" would be one
  // harmless-looking part here but a path into live/ on Windows.
  return live::is_plain_file_name(name) && name.ends_with(".klx") && name.find('\\') == std::string::npos &&
         !in_kept_folder(name);
}

// The proposal's text as its mix act keeps it: without its trailing line
// feeds.
std::string_view kept_text(const Proposal& proposal) {
  // The view borrows the proposal's text and is good only while the proposal lives. "a\n\n" gives
  // "a"; a text of line feeds alone gives an empty view.
  std::string_view text = proposal.text;
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// Names count as well as contents: a file "a.klx" of 10 bytes adds 15.
std::size_t proposal_bytes(const Proposal& proposal) {
  std::size_t bytes = proposal.text.size();
  for (const auto& [name, text] : proposal.files) bytes += name.size() + text.size();
  return bytes;
}

}  // namespace

std::optional<ProposalIssue> proposal_files_refusal(const Proposal& proposal) {
  // Names are judged before sizes, so a wrongly named file is what the producer hears of even when
  // the text is too long as well.
  for (const auto& [name, text] : proposal.files) {
    if (!names_program(name)) {
      return file_refusal(json::debug_quoted(name) + " is not a .klx file inside the set");
    }
  }
  // The limit itself still passes: 262144 bytes are taken, 262145 are refused.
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
  // Files that pass one by one can still be too much together: two of 600 KB are each under 1 MB
  // but make 1200 KB.
  if (proposal_bytes(proposal) > kMostProposalBytes) {
    return ProposalIssue{"rule:live-size", "a proposal brings at most 1 MB of text and programs in all",
                         "propose fewer or smaller programs at a time", 0, std::nullopt};
  }
  return std::nullopt;
}

ProposalIssue record_full_refusal(const std::string& set, const std::vector<Entry>& entries,
                                  const std::string& me, const Proposal& proposal) {
  // The set as a new hosting would start it once the proposal is taken:
  // the newest track list, each program's newest text, the whole mix.
  std::vector<live_session::ProgramFile> programs;
  for (auto& [name, text] : live::shared_files_of_record(entries)) programs.push_back({name, text});
  for (const auto& [name, text] : proposal.files) {
    // A program the record already has is replaced, not added, so each name is counted once, with
    // the text it would have afterwards.
    auto same = std::find_if(programs.begin(), programs.end(), [&](const auto& p) { return p.name == name; });
    if (same != programs.end()) {
      same->text = text;
    } else {
      programs.push_back({name, text});
    }
  }
  std::string mix = live::record_mix_text(entries) + std::string(kept_text(proposal)) + "\n";
  // Has to come before starting_record, which is given both the programs and the mix by move.
  const std::string parts = live_session::largest_parts_text(programs, mix);
  const RecordFile fresh = live_session::starting_record(set, me, live::unix_millis_now(),
                                                         latest_shared_tracks(entries), std::move(programs),
                                                         std::move(mix));
  // Measured on the written-out record, as JSON adds to the bare texts: a line feed in a string is
  // stored as two bytes.
  const std::size_t fresh_bytes = live_session::record_file_text(fresh).size();
  std::string remedy =
      fresh_bytes <= live_session::kMostContentRecordBytes
          ? "end the set and host it again, then propose this: a new hosting starts its record from the set as "
            "it stands (" + live_session::megabytes_text(fresh_bytes) + " with this)"
          : "the set alone would take " + live_session::megabytes_text(fresh_bytes) +
                ": end it, take out programs it does not use or lines it has played (the largest: " + parts +
                "), then host it again";
  return ProposalIssue{"rule:live-size",
                       "this proposal would take the set's record past 8 MB (64 KB of them kept for playing and "
                       "stopping the set)",
                       std::move(remedy), 0, std::nullopt};
}

}  // namespace sorvani::live_play
