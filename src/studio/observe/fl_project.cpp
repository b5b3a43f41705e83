#include "studio/observe/fl_project.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/fs/fs.h"
#include "base/text/text.h"

namespace sorvani::observe {
namespace {

constexpr std::uint8_t kTempo = 156;
constexpr std::uint8_t kTitle = 193;
constexpr std::uint8_t kChannels[] = {195, 203};
constexpr std::uint8_t kDevices[] = {201, 213};

ExportProject unread_project(std::string note) {
  ExportProject project;
  project.note = std::move(note);
  return project;
}

std::uint32_t little_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// The data of an event is a text when it holds at least two UTF-16 units
// before its first zero unit (or its end), the units are well-formed, no
// character is a control character (C0, DEL or C1), and something other
// than white space remains. The whole text is kept, white space included.
std::optional<std::string> event_text(std::string_view data) {
  if (data.size() < 4 || data.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
    const auto unit = static_cast<char16_t>(static_cast<std::uint8_t>(data[at]) |
                                            static_cast<std::uint8_t>(data[at + 1]) << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  if (units.size() < 2) return std::nullopt;
  std::optional<std::string> text = text::utf16_to_utf8(units);
  if (!text) return std::nullopt;
  for (std::size_t at = 0; at < text->size();) {
    const char32_t c = text::next_code_point(*text, at);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return std::nullopt;
  }
  if (text::trim(*text).empty()) return std::nullopt;
  return text;
}

template <std::size_t N>
bool is_one_of(std::uint8_t id, const std::uint8_t (&ids)[N]) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

void keep_text(ExportProject& project, std::uint8_t id, std::string_view data) {
  const bool kept = id == kTitle || is_one_of(id, kChannels) || is_one_of(id, kDevices);
  if (!kept) return;
  std::optional<std::string> text = event_text(data);
  if (!text) return;
  if (id == kTitle) project.title = std::move(*text);
  else if (is_one_of(id, kChannels)) project.channels.push_back(std::move(*text));
  else project.devices.push_back(std::move(*text));
}

// The length before the data of an event from 192 up: 7 bits a byte, the
// lowest group first, at most five bytes. Moves `at` past it.
std::uint64_t event_length(std::string_view bytes, std::size_t& at) {
  std::uint64_t length = 0;
  for (int group = 0; group < 5 && at < bytes.size(); ++group) {
    const auto byte = static_cast<std::uint8_t>(bytes[at++]);
    length |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * group);
    if ((byte & 0x80) == 0) break;
  }
  return length;
}

}  // namespace

ExportProject parse_fl_project(std::string_view bytes) {
  if (bytes.size() < 8 || !bytes.starts_with("FLhd")) {
    return unread_project("not an FL project (no FLhd header)");
  }
  const std::size_t chunk = bytes.find("FLdt");
  if (chunk == std::string_view::npos) return unread_project("project has no FLdt data chunk");
  ExportProject project;
  // The chunk's own length is not trusted: events run to the end of the file.
  std::size_t at = chunk + 8;
  while (at < bytes.size()) {
    const auto id = static_cast<std::uint8_t>(bytes[at]);
    if (id < 64) {
      at += 2;
    } else if (id < 128) {
      at += 3;
    } else if (id < 192) {
      if (id == kTempo && bytes.size() - at >= 5) {
        const std::uint32_t tempo = little_endian_u32(bytes, at + 1);
        if (tempo != 0) project.tempo = tempo / 1000.0;
      }
      at += 5;
    } else {
      ++at;
      const std::uint64_t length = event_length(bytes, at);
      const std::size_t size = static_cast<std::size_t>(
          std::min<std::uint64_t>(length, bytes.size() - std::min(at, bytes.size())));
      if (at <= bytes.size()) keep_text(project, id, bytes.substr(at, size));
      at += size;
    }
  }
  return project;
}

ExportProject read_fl_project(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > kLargestProject) {
    return unread_project("project is larger than 64 MiB; not read");
  }
  auto bytes = fs::read_regular_file(file, kLargestProject);
  if (!bytes) return unread_project("project unreadable: " + bytes.error().one_line());
  return parse_fl_project(bytes.value());
}

}  // namespace sorvani::observe
