// Serving the browser interface: which file a path gets, its media type and
// caching, the index fallback, and the table the build embeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "server/web/web_ui.h"

namespace sorvani::server {
namespace {

constexpr std::array<EmbeddedFile, 6> kTable{{
    {"assets/codicon-AbCd1234.ttf", "font"},
    {"assets/index-1a2b3c4d.css", "css"},
    {"assets/index-1a2b3c4d.js", "script"},
    {"assets/pavesso_bg-0f0f0f0f.wasm", "wasm"},
    {"index.html", "<html>index</html>"},
    {"keltra-dsp.wasm", "pad"},
}};

// The body a reply sends: the compiled-in bytes where it points at them.
std::string_view web_ui_body(const http::Response& r) {
  return r.static_body ? *r.static_body : std::string_view(r.body);
}

http::Request get(std::string path) {
  http::Request r;
  r.path = std::move(path);
  return r;
}

struct ServeCase {
  const char* path;
  const char* body;
  const char* type;
  bool immutable;
};

TEST(ServeWebUi, FilesByPathAndIndexForEverythingElse) {
  const ServeCase cases[] = {
      {"/", "<html>index</html>", "text/html", false},
      {"//", "<html>index</html>", "text/html", false},
      {"/index.html", "<html>index</html>", "text/html", false},
      {"/assets/index-1a2b3c4d.js", "script", "text/javascript", true},
      {"///assets/index-1a2b3c4d.css", "css", "text/css", true},
      {"/assets/codicon-AbCd1234.ttf", "font", "font/ttf", true},
      {"/assets/pavesso_bg-0f0f0f0f.wasm", "wasm", "application/wasm", true},
      {"/assets\\index-1a2b3c4d.js", "script", "text/javascript", true},
      {"/assets/index-00000000.js", "<html>index</html>", "text/html", false},  // older build
      {"/assets/index%2D1a2b3c4d.js", "<html>index</html>", "text/html", false},  // not decoded
      {"/projects/demo/mix", "<html>index</html>", "text/html", false},
      {"/assets", "<html>index</html>", "text/html", false},
      // A fixed name, so it is checked again on every load.
      {"/keltra-dsp.wasm", "pad", "application/wasm", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const http::Response r = serve_from_table(get(c.path), kTable);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(web_ui_body(r), c.body);
    EXPECT_EQ(r.headers.get("Content-Type").value_or(""), c.type);
    EXPECT_EQ(r.headers.get("Cache-Control").value_or(""),
              c.immutable ? "public, max-age=31536000, immutable" : "no-cache");
  }
}

// A served file points at the table's own bytes: nothing is copied per
// request, however large the script.
TEST(ServeWebUi, SendsTheCompiledInBytesWithoutCopying) {
  for (const auto& file : kTable) {
    const http::Response r = serve_from_table(get("/" + std::string(file.path)), kTable);
    ASSERT_TRUE(r.static_body.has_value()) << file.path;
    EXPECT_EQ(r.static_body->data(), file.content.data()) << file.path;
    EXPECT_TRUE(r.body.empty()) << file.path;
  }
}

TEST(ServeWebUi, WithoutIndexPageAnswers404Json) {
  const std::array<EmbeddedFile, 1> no_index{{{"assets/app.js", "x"}}};
  for (const char* path : {"/", "/elsewhere"}) {
    const http::Response r = serve_from_table(get(path), no_index);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"the web app is not built into this binary"})");
  }
  EXPECT_EQ(serve_from_table(get("/assets/app.js"), no_index).status, 200);
}

TEST(ContentTypeFor, ByLastExtensionOfTheLastSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"assets/sorvani-12345678.svg", "image/svg+xml"},
      {"assets/json.worker-12345678.js", "text/javascript"},
      {"LOGO.PNG", "image/png"},
      {"font.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {".htaccess", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"archive.unknownext", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(EmbeddedFiles, SortedByBytesWithAnIndexPage) {
  const auto files = embedded_files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const EmbeddedFile& a, const EmbeddedFile& b) {
                               return a.path < b.path;
                             }));
  const auto index = embedded_asset("index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->content.find("<title>Sorvani Studio</title>"), std::string_view::npos);
  for (const auto& f : files) EXPECT_EQ(embedded_asset(f.path)->content, f.content);
  EXPECT_FALSE(embedded_asset("no/such/file").has_value());
}

}  // namespace
}  // namespace sorvani::server

namespace sorvani::server {
namespace {

// Every asset the built index page names ("/assets/...") is in the table
// and served with its own media type and a year of caching: a build whose
// page points at a file the program does not carry would show nothing.
TEST(EmbeddedFiles, EveryAssetTheIndexPageNamesIsServed) {
  const auto index = embedded_asset("index.html");
  ASSERT_TRUE(index.has_value());
  const std::string_view page = index->content;
  std::vector<std::string> named;
  for (std::size_t at = page.find("\"/assets/"); at != std::string_view::npos;
       at = page.find("\"/assets/", at + 1)) {
    const std::size_t end = page.find('"', at + 1);
    ASSERT_NE(end, std::string_view::npos);
    named.emplace_back(page.substr(at + 1, end - at - 1));
  }
  if (named.empty()) GTEST_SKIP() << "this build carries the placeholder page";
  bool script = false;
  for (const auto& path : named) {
    const http::Response reply = serve_web_ui(get(path));
    const std::string_view type = reply.headers.get("Content-Type").value_or("");
    EXPECT_EQ(reply.headers.get("Cache-Control").value_or(""), "public, max-age=31536000, immutable")
        << path;
    EXPECT_NE(type, "text/html") << path << " fell back to the index page";
    script = script || type == "text/javascript";
  }
  EXPECT_TRUE(script) << "the index page names no script";
}

}  // namespace
}  // namespace sorvani::server
