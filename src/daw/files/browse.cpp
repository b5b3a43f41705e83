/*
 * Answers a folder browse in three steps: choose the folder, list it into a BrowseReply, and write
 * that reply as JSON. The listing splits entries into sub-folders and audio files, skips
 * everything else, and takes the parent from the path's text alone, without asking the disk.
 */
#include "daw/files/browse.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "daw/files/file_tree.h"
#include "base/fs/fs.h"
#include "base/json/writer.h"
#include "base/text/text.h"

namespace sorvani::files {
namespace {

std::optional<std::string> home_folder() {
  // An empty HOME counts as unset and falls through to the user database.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // A zero result alone is not enough: a user without an entry also gives zero, with `found` left
  // null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

void write_strings(json::Writer& writer, const std::vector<std::string>& list) {
  writer.begin_array();
  for (const auto& item : list) {
    writer.element();
    writer.string(item);
  }
  writer.end_array();
}

}  // namespace

std::string choose_browse_folder(std::string_view asked) {
  const std::string_view trimmed = text::trim(asked);
  if (!trimmed.empty()) return std::string(trimmed);
  return home_folder().value_or("/");
}

std::optional<std::string> parent_path_text(std::string_view path) {
  const bool rooted = path.starts_with('/');
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // By now "/" and "///" are both a single slash, which has no parent.
  if (rooted && path.find_first_not_of('/') == std::string_view::npos) return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return rooted ? std::nullopt : std::optional<std::string>("");
  // Cuts at the last slash, then drops slashes repeated before it: "/a//b/" is by now "/a//b",
  // yields "/a/" and ends as "/a". For "/a" the cut leaves an empty text, which stands for the
  // root.
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

bool is_browse_audio_extension(std::string_view extension) {
  constexpr std::array<std::string_view, 7> kAudio{"wav", "mp3", "flac", "ogg",
                                                   "m4a", "aif", "aiff"};
  const std::string lower = text::ascii_lower(extension);
  return std::find(kAudio.begin(), kAudio.end(), lower) != kAudio.end();
}

Result<BrowseReply> browse_folder(const std::string& folder) {
  auto listing = fs::list_folder(std::filesystem::path(folder));
  if (!listing) return fail("cannot read " + folder);
  BrowseReply reply;
  reply.path = folder;
  reply.parent = parent_path_text(folder);
  for (const auto& entry : *listing) {
    std::string name = text::lossy_utf8(entry.name);
    if (name.starts_with('.')) continue;
    if (fs::is_folder(entry.path)) {
      reply.dirs.push_back(std::move(name));
      continue;
    }
    // Taken from the raw name, since the lossy copy may have replaced bytes and would hide an
    // invalid extension.
    const auto extension = file_extension(entry.name);
    if (!extension || !text::is_valid_utf8(*extension) ||
        !is_browse_audio_extension(*extension)) {
      continue;
    }
    // Counts a subset of `audio`: a.WAV and b.mp3 give wavs 1 and two audio names.
    if (text::ascii_lower(*extension) == "wav") ++reply.wavs;
    reply.audio.push_back(std::move(name));
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  for (auto& dir : reply.dirs) keyed.emplace_back(text::to_lower(dir), std::move(dir));
  // Names differing only in case, such as Drums and drums, share a key and keep their listing
  // order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  reply.dirs.clear();
  for (auto& [key, dir] : keyed) reply.dirs.push_back(std::move(dir));
  return reply;
}

std::string write_browse_reply(const BrowseReply& reply) {
  json::Writer writer(false);
  writer.begin_object();
  writer.key("audio");
  write_strings(writer, reply.audio);
  writer.key("dirs");
  write_strings(writer, reply.dirs);
  writer.key("parent");
  // A null parent marks a root; an empty text is the parent of a single relative name such as
  // "stems".
  if (reply.parent) {
    writer.string(*reply.parent);
  } else {
    writer.null_value();
  }
  writer.key("path");
  writer.string(reply.path);
  writer.key("wavs");
  writer.unsigned_integer(reply.wavs);
  writer.end_object();
  return writer.take();
}

}  // namespace sorvani::files
