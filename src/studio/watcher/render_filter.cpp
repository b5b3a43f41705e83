#include "studio/watcher/render_filter.h"

#include <string>

namespace sorvani::watcher {
namespace {

// Extensions are short and mostly ASCII; a full decoder is not needed to
// tell well-formed UTF-8 from anything else.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    if (length > 1) {
      auto second = static_cast<unsigned char>(bytes[i + 1]);
      unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
      if (second < low || second > high) return false;
      for (std::size_t k = 2; k < length; ++k) {
        auto next = static_cast<unsigned char>(bytes[i + k]);
        if (next < 0x80 || next > 0xBF) return false;
      }
    }
    i += length;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> name_extension(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == '/') --end;  // "dir/" names dir
  std::size_t start = text.rfind('/', end == 0 ? 0 : end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  if (start >= end) return std::nullopt;  // the root, or the empty path
  std::string_view name(text.data() + start, end - start);
  if (name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_render_path(const std::filesystem::path& path) {
  std::optional<std::string_view> extension = name_extension(path);
  if (!extension || !is_valid_utf8(*extension)) return false;
  std::string lower(*extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view accepted : kRenderExtensions) {
    if (lower == accepted) return true;
  }
  return false;
}

}  // namespace sorvani::watcher
