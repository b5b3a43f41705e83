#pragma once
// Turns a folder of stems (one WAV file per part of a mix) into a new
// session: one track per usable stem, named without the stems' common
// prefix, given a role, colour and bus from words in its name, and placed
// in time by its Broadcast Wave time reference. One file may be picked out
// as the reference master. Only headers are read; nothing is written and
// the stems stay where they are.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/owned_session.h"

namespace sorvani::import {

struct SkippedFile {
  std::string file;  // the full path, as text
  std::string reason;
};

struct ImportReport {
  // Files that failed to probe, then rate and channel skips, then the
  // reference's failure; each group in file-name order.
  std::vector<SkippedFile> skipped;
  std::uint64_t imported = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t positioned_by_bext = 0;
};

struct StemImport {
  OwnedSession session;
  ImportReport report;
};

// A session with the stems of `folder` as tracks. Fails with
// "<folder>: <system error text>" when the folder cannot be listed and with
// "no readable WAV files in <folder>" when no stem can be probed. A run in
// which every stem is skipped is no failure: the session has no tracks.
Result<StemImport> import_stems(const std::filesystem::path& folder, std::string_view name,
                                double tempo, std::span<const std::string> exclude,
                                const std::optional<std::string>& reference);

// The folder's own entries whose extension is "wav" in any letter case and
// whose file name holds none of the non-empty `exclude` words, in the
// listing's order. Sub-folders are not entered.
Result<std::vector<std::filesystem::path>> list_wav_files(
    const std::filesystem::path& folder, std::span<const std::string> exclude);

struct StemRole {
  std::string_view role;
  std::string_view colour;
};

// The role and colour the words of a cleaned stem name give; "other" and
// "#909090" when no word matches.
StemRole stem_role(std::string_view name);

// Where a role stands in a session: drums, bass, synth, pad, voice, fx,
// send, other; any other text comes after all of them.
int stem_role_rank(std::string_view role);

}  // namespace sorvani::import
