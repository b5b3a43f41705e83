#include "server/web/web_ui.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "base/http/mime.h"
#include "server/web/web_table.h"

namespace sorvani::server {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kAssets = "assets/";
constexpr std::string_view kNotBuilt = "the web app is not built into this binary";

std::string normalise_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The text after the last '.' of the last segment; none for a segment
// whose only '.' leads it (".htaccess").
std::string extension_of(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::optional<EmbeddedFile> find_in(std::span<const EmbeddedFile> table,
                                    std::string_view path) {
  const std::string wanted = normalise_slashes(path);
  const auto it = std::lower_bound(
      table.begin(), table.end(), wanted,
      [](const EmbeddedFile& f, const std::string& p) { return f.path < p; });
  if (it == table.end() || it->path != wanted) return std::nullopt;
  return *it;
}

}  // namespace

std::span<const EmbeddedFile> embedded_files() { return detail::generated_web_table(); }

std::optional<EmbeddedFile> embedded_asset(std::string_view path) {
  return find_in(embedded_files(), path);
}

std::string_view content_type_for(std::string_view file_name) {
  const std::string ext = extension_of(file_name);
  if (ext.empty()) return http::kOctetStream;
  return http::media_type_of_extension(ext).value_or(http::kOctetStream);
}

http::Response serve_from_table(const http::Request& request,
                                std::span<const EmbeddedFile> table) {
  // The path as received: no percent-decoding, the query already split off.
  std::string_view rest = request.path;
  while (rest.starts_with('/')) rest.remove_prefix(1);

  std::optional<EmbeddedFile> file;
  if (!rest.empty()) file = find_in(table, rest);
  if (!file) file = find_in(table, kIndex);
  if (!file) return http::json_error(404, kNotBuilt);

  http::Response reply;
  reply.headers.set("Content-Type", std::string(content_type_for(file->path)));
  // Only the build's assets carry a content hash in their names, so only
  // they may be kept for good; the index page and files added under a fixed
  // name (the pad's DSP module) are checked again on every load, or a new
  // studio would run an old copy.
  reply.headers.set("Cache-Control", file->path.starts_with(kAssets)
                                         ? "public, max-age=31536000, immutable"
                                         : "no-cache");
  reply.static_body = file->content;
  return reply;
}

http::Response serve_web_ui(const http::Request& request) {
  return serve_from_table(request, embedded_files());
}

}  // namespace sorvani::server
