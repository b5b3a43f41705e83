#pragma once
// Listing one folder anywhere on the disk for the stem import dialog.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace sorvani::files {

struct BrowseReply {
  std::vector<std::string> audio;  // audio file names, listing order
  std::vector<std::string> dirs;   // sub-folder names, sorted lower-cased
  std::optional<std::string> parent;
  std::string path;  // as chosen, not normalised
  std::uint64_t wavs = 0;
};

// The folder a browse lists: the asked path trimmed of white space, else the
// user's home folder, else "/".
std::string choose_browse_folder(std::string_view asked);

// The path without its last name ("" for a single relative name); none for
// a root such as "/". Separators repeated or at the end count once.
std::optional<std::string> parent_path_text(std::string_view path);

// True for wav, mp3, flac, ogg, m4a, aif and aiff in any ASCII case.
bool is_browse_audio_extension(std::string_view extension);

// Lists `folder`; fails with "cannot read <folder>" when it cannot.
Result<BrowseReply> browse_folder(const std::string& folder);

std::string write_browse_reply(const BrowseReply& reply);

}  // namespace sorvani::files
