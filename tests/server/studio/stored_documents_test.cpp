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

const char* stand_name(Stand stand) {
  switch (stand) {
    case Stand::Fifo: return "a FIFO";
    case Stand::Folder: return "a folder";
    case Stand::DanglingLink: return "a dangling link";
    case Stand::Garbage: return "garbage";
  }
  return "";
}

// What a reader of a file that must be a regular file is told, for the
// three that are none; garbage is a file and is the document's to judge.
std::string unreadable(Stand stand) {
  switch (stand) {
    case Stand::Fifo: return "not a regular file";
    case Stand::Folder: return "Is a directory (os error 21)";
    case Stand::DanglingLink: return "No such file or directory (os error 2)";
    case Stand::Garbage: return "";
  }
  return "";
}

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

struct Probe {
  const char* method;
  std::string target;
  std::string body;  // sent as JSON when not empty
};

struct Answer {
  int status;
  std::string body;
};

constexpr std::string_view kNotAFile = "not a text file in this project";

std::string error_body(std::string_view message) {
  return R"({"error":")" + std::string(message) + "\"}";
}

struct Document {
  const char* path;  // inside the project
  std::vector<Probe> probes;
  // The answer to each probe, for what stands under the name.
  std::function<std::vector<Answer>(Stand)> answers;
};

std::string put_file(const char* path, const char* source) {
  return std::string(R"({"path":")") + path + R"(","source":")" + source + "\"}";
}

TEST(StoredDocuments, WhatStandsUnderTheirNamesNeverHoldsARoute) {
  StudioOptions options;
  options.project = sorvani::testing::sample_project("demo");
  Studio studio(std::move(options));
  const stdfs::path project = studio.projects() / "demo";
  stdfs::create_directories(project / "bounces" / "r0001");
  const std::string token = "?t=" + std::string(testing::kToken);

  const Document documents[] = {
      {"session.json",
       {{"GET", "/api/app/file?path=session.json", ""}},
       [](Stand s) -> std::vector<Answer> {
         if (s == Stand::Garbage) return {{200, R"({"path":"session.json","source":"not json\n"})"}};
         // A link that leads nowhere is no project file at all.
         if (s == Stand::DanglingLink) return {{400, error_body(kNotAFile)}};
         return {{404, error_body(unreadable(s))}};
       }},
      {"bounces/r0001/render.json",
       {{"GET", "/api/app/renders", ""},
        {"PUT", "/api/app/file", put_file("bounces/r0001/render.json", "[]")}},
       [](Stand s) -> std::vector<Answer> {
         if (s == Stand::DanglingLink) return {{200, "[]"}, {400, error_body(kNotAFile)}};
         return {{200, "[]"},
                 {422, error_body("render.json: invalid length 0, expected struct RenderReport "
                                  "with 9 elements at line 1 column 2")}};
       }},
      {"bounces/r0001/frames.json",
       {{"GET", "/api/app/frames?rev=r0001", ""}},
       [](Stand s) -> std::vector<Answer> {
         if (s == Stand::Garbage) return {{404, ""}};
         return {{404, error_body(unreadable(s))}};
       }},
      {"bounces/r0001/session.json",
       {{"GET", "/media/bounce/r0001/session.json" + token, ""}},
       [](Stand s) -> std::vector<Answer> {
         if (s == Stand::Garbage) return {{200, "not json\n"}};
         return {{404, ""}};
       }},
      {"derived/pad/history.jsonl",
       {{"GET", "/api/app/pad/history", ""}, {"POST", "/api/app/pad/undo", ""}},
       [](Stand) -> std::vector<Answer> {
         return {{200, "[]"}, {409, error_body("nothing printed to undo")}};
       }},
  };

  for (const Document& document : documents) {
    for (Stand stand : {Stand::Fifo, Stand::Folder, Stand::DanglingLink, Stand::Garbage}) {
      SCOPED_TRACE(std::string(document.path) + " is " + stand_name(stand));
      auto fifo = put_under(project / document.path, stand);
      const std::vector<Answer> expected = document.answers(stand);
      ASSERT_EQ(expected.size(), document.probes.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const Probe& probe = document.probes[i];
        SCOPED_TRACE(std::string(probe.method) + " " + probe.target);
        const auto reply =
            probe.body.empty()
                ? call(studio.port(), probe.method, probe.target, bearer())
                : call(studio.port(), probe.method, probe.target, json_headers(), probe.body);
        EXPECT_EQ(reply.status, expected[i].status) << reply.body;
        if (!expected[i].body.empty()) {
          EXPECT_EQ(reply.body, expected[i].body);
        }
      }
      if (fifo) {
        EXPECT_FALSE(fifo->had_to_release()) << "a route waited on the FIFO";
      }
      // A refused write leaves what stood there.
      EXPECT_EQ(stdfs::symlink_status(project / document.path).type(),
                stand == Stand::Fifo           ? stdfs::file_type::fifo
                : stand == Stand::Folder       ? stdfs::file_type::directory
                : stand == Stand::DanglingLink ? stdfs::file_type::symlink
                                               : stdfs::file_type::regular);
      fifo.reset();
      stdfs::remove_all(project / document.path);
    }
  }
}

}  // namespace
}  // namespace sorvani::server
