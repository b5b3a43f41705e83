#include "studio/watcher/render_filter.h"

#include <string>

#include "base/text/text.h"

namespace sorvani::watcher {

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
  if (!extension || !text::is_valid_utf8(*extension)) return false;
  const std::string lower = text::ascii_lower(*extension);
  for (std::string_view accepted : kRenderExtensions) {
    if (lower == accepted) return true;
  }
  return false;
}

}  // namespace sorvani::watcher
