// Every document the studio keeps in a project, with something other than
// its file under its name: a FIFO, a folder, a dangling link, or garbage.
// No route may wait on any of them, and each answers as the document's
// store reads it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "studio_harness.h"
#include "support/files.h"
#include "support/text_cases.h"

namespace sorvani::server {
namespace {

using testing::bearer;
using testing::call;
using testing::json_headers;
using testing::Studio;
using testing::StudioOptions;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

enum class Stand { Fifo, Folder, DanglingLink, Garbage };

// Puts `stand` under `path`; a FIFO lives while the returned object does,
// and lets go of a reader stuck on it after a while (which fails the test).
std::unique_ptr<sorvani::testing::Fifo> put_under(const stdfs::path& path, Stand stand) {
  stdfs::remove_all(path);
  stdfs::create_directories(path.parent_path());
  switch (stand) {
    case Stand::Fifo: return std::make_unique<sorvani::testing::Fifo>(path, 3s);
    case Stand::Folder: stdfs::create_directories(path); break;
    case Stand::DanglingLink: stdfs::create_symlink(path.parent_path() / "gone", path); break;
    case Stand::Garbage: sorvani::testing::write_text(path, "not json\n"); break;
  }
  return nullptr;
}

// The section of the case that holds the answers for `stand`.
const char* answers_section(Stand stand) {
  switch (stand) {
    case Stand::Fifo: return "fifo";
    case Stand::Folder: return "folder";
    case Stand::DanglingLink: return "dangling link";
    case Stand::Garbage: return "garbage";
  }
  return "";
}

// A probe as a case writes it: "<method> <target>[ <JSON body>]", the
// token the media routes take in their query written "<token>".
sorvani::testing::HttpReply probe(Studio& studio, std::string line) {
  for (std::size_t at; (at = line.find("<token>")) != std::string::npos;) {
    line.replace(at, 7, std::string(testing::kToken));
  }
  const std::size_t method_end = line.find(' ');
  const std::size_t target_end = line.find(' ', method_end + 1);
  const std::string method = line.substr(0, method_end);
  const std::string target = line.substr(method_end + 1, target_end - method_end - 1);
  if (target_end == std::string::npos) return call(studio.port(), method, target, bearer());
  return call(studio.port(), method, target, json_headers(), line.substr(target_end + 1));
}

// document: the file inside the project "demo" (which has a revision
// r0001); probes: the requests that reach it, one a line. For each thing
// that may stand under its name (sections "fifo", "folder", "dangling
// link", "garbage": "not json\n"), every probe's status and reply. No
// route waits on the FIFO, and a refused write leaves what stood there.
SORVANI_TEXT_CASES(StoredDocuments, "tests/server/studio/cases/stored_documents",
                   [](const sorvani::testing::TextCase& c) {
                     StudioOptions options;
                     options.project = sorvani::testing::sample_project("demo");
                     Studio studio(std::move(options));
                     const stdfs::path project = studio.projects() / "demo";
                     stdfs::create_directories(project / "bounces" / "r0001");
                     const stdfs::path document = project / c.lines("document").at(0);
                     sorvani::testing::Outputs outputs;
                     for (Stand stand : {Stand::Fifo, Stand::Folder, Stand::DanglingLink, Stand::Garbage}) {
                       SCOPED_TRACE(answers_section(stand));
                       auto fifo = put_under(document, stand);
                       std::string answers;
                       for (const std::string& line : c.lines("probes")) {
                         const auto reply = probe(studio, line);
                         answers += std::to_string(reply.status) + (reply.body.empty() ? "" : " " + reply.body) + "\n";
                       }
                       if (fifo) EXPECT_FALSE(fifo->had_to_release()) << "a route waited on the FIFO";
                       EXPECT_EQ(stdfs::symlink_status(document).type(),
                                 stand == Stand::Fifo           ? stdfs::file_type::fifo
                                 : stand == Stand::Folder       ? stdfs::file_type::directory
                                 : stand == Stand::DanglingLink ? stdfs::file_type::symlink
                                                                : stdfs::file_type::regular);
                       fifo.reset();
                       stdfs::remove_all(document);
                       outputs.emplace_back(answers_section(stand), answers);
                     }
                     return outputs;
                   });

}  // namespace
}  // namespace sorvani::server
