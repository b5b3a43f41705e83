// The build step that embeds web/dist: run the generator on a folder made
// here, compile what it writes against a minimal table header, and check
// that the program holds every file, byte for byte, sorted by path.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

#include "base/process/process.h"
#include "support/source_paths.h"

namespace sorvani::app {
namespace {

namespace stdfs = std::filesystem;

// The source tree is compiled in as an absolute or relative path, so the generator script and the
// placeholder page come from the tree under test, not from an installed copy.
const stdfs::path kSource = SORVANI_SOURCE_DIR;
const stdfs::path kPlaceholder = kSource / "src/server/web/placeholder/index.html";

// Makes the parent folders first, since an output stream does not create them. The stream is a
// temporary that closes at the end of its statement, so the bytes are written out before a child
// process reads the file.
void write(const stdfs::path& file, const std::string& bytes) {
  stdfs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string read(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class EmbedTable : public ::testing::Test {
 protected:
  EmbedTable() {
    std::random_device rd;
    // The process id and a random number keep test processes that run side by side out of each
    // other's folders.
    dir_ = stdfs::temp_directory_path() /
           ("sorvani-embed-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    stdfs::create_directories(dir_);
  }
  ~EmbedTable() override {
    // With an error code, a failed removal is reported there instead of being thrown out of the
    // destructor.
    std::error_code ignored;
    stdfs::remove_all(dir_, ignored);
  }

  // Only names the folder. It comes into being when a test writes into it, which is how the
  // placeholder test gets a missing one.
  stdfs::path dist() const { return dir_ / "dist"; }

  // Generates the table from dist(), builds it into a program that prints
  // "<path>\t<size>\n<bytes>\n" per row, and reads that back in row order.
  std::vector<std::pair<std::string, std::string>> embedded_rows() {
    write(dir_ / "make.cmake",
          "include(\"" + (kSource / "src/server/web/embed_web.cmake").string() + "\")\n" +
              "sorvani_write_web_table(\"" + dist().string() + "\" \"" +
              kPlaceholder.string() + "\" \"" + (dir_ / "table.cpp").string() + "\")\n");
    auto generated = process::run({"cmake", "-P", (dir_ / "make.cmake").string()});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function has one to return. A failed step is recorded and the later ones still run.
    EXPECT_TRUE(generated.ok() && generated.value().success())
        << (generated.ok() ? generated.value().err : generated.error().message);

    write(dir_ / "include/server/web/web_table.h", R"(#pragma once
#include <span>
#include <string_view>
namespace sorvani::server { struct EmbeddedFile { std::string_view path, content; }; }
namespace sorvani::server::detail { std::span<const EmbeddedFile> generated_web_table(); }
)");
    // Sizes are printed ahead of the contents and the contents go out through fwrite, so zero
    // bytes, tabs and newlines in a file survive the trip.
    write(dir_ / "main.cpp", R"(#include <cstdio>
#include "server/web/web_table.h"
int main() {
  for (const auto& f : sorvani::server::detail::generated_web_table()) {
    std::printf("%.*s\t%zu\n", int(f.path.size()), f.path.data(), f.content.size());
    std::fwrite(f.content.data(), 1, f.content.size(), stdout);
    std::printf("\n");
  }
}
)");
    auto built = process::run({"g++", "-std=c++20", "-I", (dir_ / "include").string(),
                               (dir_ / "table.cpp").string(), (dir_ / "main.cpp").string(),
                               "-o", (dir_ / "table").string()});
    EXPECT_TRUE(built.ok() && built.value().success())
        << (built.ok() ? built.value().err : built.error().message);
    auto ran = process::run({(dir_ / "table").string()});
    if (!ran.ok()) return {};
    return parse(ran.value().out);
  }

 private:
  // Cuts the output by the printed sizes and never searches inside a content. For "a.txt\t2\nhi\n"
  // the tab is at 5 and the newline at 7, so the content is the 2 bytes from 8 and the next row
  // would start at 7 + 1 + 2 + 1 = 11, the end of the output.
  static std::vector<std::pair<std::string, std::string>> parse(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t at = 0;
    while (at < out.size()) {
      const auto tab = out.find('\t', at);
      const auto eol = out.find('\n', tab);
      const std::size_t size = std::stoul(out.substr(tab + 1, eol - tab - 1));
      rows.emplace_back(out.substr(at, tab - at), out.substr(eol + 1, size));
      at = eol + 1 + size + 1;
    }
    return rows;
  }

  stdfs::path dir_;
};

TEST_F(EmbedTable, HoldsEveryFileOfTheDistFolderSortedByPath) {
  // "Zeta" must come before "app", as uppercase letters have lower byte values. The wasm entry
  // gives its length of 8 because a plain literal would end at its first zero byte.
  const std::map<std::string, std::string> files{
      {"index.html", "<!doctype html><title>Sorvani Studio</title>"},
      {"assets/Zeta-12345678.js", "export const z = 1;\n"},
      {"assets/app-12345678.js", "console.log('x')"},
      {"assets/pavesso_bg-12345678.wasm", std::string("\0asm\x01\0\0\0", 8)},
      {"assets/empty.txt", ""},
      {"with space.txt", "spaced"},
      {"deep/er/file.css", "body{}"},
  };
  for (const auto& [path, bytes] : files) write(dist() / path, bytes);

  const auto rows = embedded_rows();
  // std::map iterates in byte order, which is the order the table must have.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>(files.begin(), files.end())));
}

TEST_F(EmbedTable, WithoutADistFolderHoldsTheBuiltInPage) {
  const auto rows = embedded_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "index.html");
  EXPECT_EQ(rows[0].second, read(kPlaceholder));
}

}  // namespace
}  // namespace sorvani::app
