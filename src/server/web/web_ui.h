#pragma once
// The browser interface carried inside the program: a table of files made
// at build time from web/dist (or a small page saying the studio runs,
// when the interface has not been built), sorted by path in byte order.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/message.h"

namespace sorvani::server {

struct EmbeddedFile {
  std::string_view path;  // relative, forward slashes: "assets/index-x.js"
  std::string_view content;
};

// The whole table, sorted by path.
std::span<const EmbeddedFile> embedded_files();

// The file whose path equals `path` (backslashes read as forward slashes).
std::optional<EmbeddedFile> embedded_asset(std::string_view path);

// The media type for a file name by its extension; "application/octet-stream"
// when it has none or an unknown one.
std::string_view content_type_for(std::string_view file_name);

// The fallback of the app router: the named file of the table, else the
// index page (so the single-page interface reloads at any address); 404
// with a JSON error when the table has no index page. No token needed.
http::Response serve_web_ui(const http::Request& request);

// The same answer from an explicit table (for tests of the serving rules).
http::Response serve_from_table(const http::Request& request,
                                std::span<const EmbeddedFile> table);

}  // namespace sorvani::server
