/*
 * Moves and tears down a live session, names the folder of a guest's copy and collects a set's
 * program files. Both the move assignment and the destructor abort the running tasks before the
 * session's data is replaced or dropped. Folder names are built in a fixed order: tag, dashes,
 * cut, trim. Programs are gathered by a recursive walk around one shared ProgramWalk and sorted at
 * the end.
 */
#include "lunvik/live_session/live_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <variant>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "lunvik/peer/ids.h"

namespace sorvani::live_session {
namespace {

constexpr std::size_t kFolderNameBytes = 64;
constexpr std::size_t kIdTagCharacters = 8;
constexpr std::string_view kProgramExtension = ".klx";

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The master's tag in a guest's folder name: a short piece of its id, or
// its address as written.
std::string master_tag(std::string_view address) {
  Result<peer::PeerTarget> target = peer::parse_endpoint_id(address);
  if (target.ok() && std::holds_alternative<p2p::PeerId>(*target)) {
    return peer::hex_text(std::get<p2p::PeerId>(*target)).substr(0, kIdTagCharacters);
  }
  return std::string(address);
}

// One "-" per character (not per byte) outside ASCII letters and digits.
std::string dashed(std::string_view tag) {
  std::string out;
  std::size_t at = 0;
  while (at < tag.size()) {
    const std::size_t start = at;
    text::next_code_point(tag, at);
    // If decoding does not advance, one byte is stepped over, so the loop still ends.
    if (at == start) at = start + 1;
    // A character of several bytes fails the length test and becomes a single dash: "a.é" gives
    // "a--".
    const bool keep = at - start == 1 && is_ascii_alphanumeric(tag[start]);
    out += keep ? tag[start] : '-';
  }
  return out;
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary.
std::string cut_at_boundary(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped. While it is a UTF-8 continuation byte, the cut would
  // split a character, so it moves back: with a two-byte character at bytes 63 and 64, a limit of
  // 64 cuts at 63.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

bool skipped_folder(std::string_view name) {
  return name == "live" || name == "tracks" || name == "bounces";
}

struct ProgramWalk {
  Path root;
  std::set<std::pair<dev_t, ino_t>> entered;  // folders reached through links count once
  std::vector<ProgramFile> found;
};

std::string relative_name(const Path& root, const Path& path) {
  std::string name = path.lexically_relative(root).generic_string();
  // A backslash may be part of a POSIX file name, so two files can end up with the same name here;
  // the text then orders them in the sort.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

void walk_programs(ProgramWalk& walk, const Path& folder) {
  struct stat seen {};
  if (::stat(folder.c_str(), &seen) != 0) return;
  if (!walk.entered.insert({seen.st_dev, seen.st_ino}).second) return;  // a link loop
  Result<std::vector<fs::FolderEntry>> entries = fs::list_folder(folder);
  if (!entries) return;
  for (const fs::FolderEntry& entry : *entries) {
    struct stat kind {};
    // An entry that stat cannot resolve is not taken for a folder; it goes on to the extension
    // test and the read.
    const bool known = ::stat(entry.path.c_str(), &kind) == 0;
    if (known && S_ISDIR(kind.st_mode)) {
      // The test looks at the bare name, so these folders are skipped at every depth.
      if (!skipped_folder(entry.name)) walk_programs(walk, entry.path);
      continue;
    }
    if (!entry.name.ends_with(kProgramExtension)) continue;
    Result<std::string> text = fs::read_text_file(entry.path);
    if (!text) continue;
    walk.found.push_back({relative_name(walk.root, entry.path), std::move(*text)});
  }
}

}  // namespace

LiveSession& LiveSession::operator=(LiveSession&& other) noexcept {
  // Without this test a self-move would abort and clear the session's own tasks.
  if (this == &other) return *this;
  // The tasks of the session being replaced go first.
  server.abort();
  tasks.clear();
  set = std::move(other.set);
  master_set = std::move(other.master_set);
  me = std::move(other.me);
  record = std::move(other.record);
  peers = std::move(other.peers);
  status = std::move(other.status);
  tasks = std::move(other.tasks);
  other.tasks.clear();
  addr = std::move(other.addr);
  master = std::move(other.master);
  token = std::move(other.token);
  server = std::move(other.server);
  offset_ms = other.offset_ms;
  rtt_ms = other.rtt_ms;
  generation = other.generation;
  is_guest = other.is_guest;
  left_behind = std::move(other.left_behind);
  return *this;
}

LiveSession::~LiveSession() {
  server.abort();
  for (OwnedTask& task : tasks) task.abort();
}

std::optional<GuestLink> guest_link(const LiveSession& session) {
  if (!session.master || !session.token) return std::nullopt;
  return GuestLink{*session.master, *session.token};
}

std::string guest_set_folder_name(std::string_view master_set, std::string_view master_address) {
  std::string name = std::string(master_set) + "-from-" + dashed(master_tag(master_address));
  // The cut comes before the trim because it can leave a dash at the end.
  name = cut_at_boundary(std::move(name), kFolderNameBytes);
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name;
}

std::vector<ProgramFile> set_program_files(const Path& set_folder) {
  ProgramWalk walk{set_folder, {}, {}};
  walk_programs(walk, set_folder);
  std::sort(walk.found.begin(), walk.found.end(), [](const ProgramFile& a, const ProgramFile& b) {
    return std::tie(a.name, a.text) < std::tie(b.name, b.text);
  });
  // A member is not moved implicitly on return; without the move every text would be copied.
  return std::move(walk.found);
}

}  // namespace sorvani::live_session
