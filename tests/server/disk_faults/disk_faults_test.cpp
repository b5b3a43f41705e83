// The disk refusing the studio's writes for real, under each route and job
// a producer saves or renders through: a folder or a file in the way, a
// file size limit, and (where this process may make mounts of its own) a
// full disk and a read-only one. Every reply and failed job names the file
// and says what to do.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "daw/project/session_store.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::testing {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Mounts of the process's own (a private mount namespace, made before any
// thread starts), so that a test can fill a small disk or make one
// read-only without touching the machine's. Not every machine lets a test
// have them: the cases that need them are skipped there.
class PrivateMounts : public ::testing::Environment {
 public:
  void SetUp() override {
    available_ = ::unshare(CLONE_NEWNS) == 0 &&
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }
  static bool available() { return available_; }

 private:
  static inline bool available_ = false;
};

[[maybe_unused]] const auto* const kMounts = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

// A mount made for one case, gone with it.
class Mount {
 public:
  explicit Mount(stdfs::path at) : at_(std::move(at)) {}
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() { ::umount2(at_.c_str(), MNT_DETACH); }

 private:
  stdfs::path at_;
};

// A small disk at `folder`, filled to its last byte.
std::unique_ptr<Mount> mount_full_disk(const stdfs::path& folder) {
  stdfs::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
    ADD_FAILURE() << "no tmpfs at " << folder;
    return nullptr;
  }
  auto mounted = std::make_unique<Mount>(folder);
  std::FILE* filler = std::fopen((folder / ".filler").c_str(), "wb");
  const std::string block(4096, '\0');
  while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
         std::fflush(filler) == 0) {
  }
  if (filler) std::fclose(filler);
  return mounted;
}

// `folder` as it is, read-only from now on.
std::unique_ptr<Mount> mount_read_only(const stdfs::path& folder) {
  stdfs::create_directories(folder);
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ADD_FAILURE() << "no bind mount at " << folder;
    return nullptr;
  }
  auto mounted = std::make_unique<Mount>(folder);
  if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    ADD_FAILURE() << "could not make " << folder << " read-only";
  }
  return mounted;
}

stdfs::path stem(const stdfs::path& folder, const char* name, const char* hertz) {
  const stdfs::path file = folder / (std::string(name) + ".wav");
  EXPECT_TRUE(sox({"-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth", "1", "sine",
                   hertz, "vol", "0.3"}));
  return file;
}

// A session of two real stems, made by sox.
OwnedSession stems_session(const stdfs::path& stems) {
  return sample_session_over(stem(stems, "kick", "60").string(),
                             stem(stems, "bass", "110").string());
}

// The studio of one case: the project "demo" open over real stems.
struct FaultStudio {
  TempFolder stems;
  std::unique_ptr<TestStudio> studio;

  FaultStudio() {
    TestStudioOptions options;
    options.project = std::make_shared<project::Project>(
        project::Project{"demo", {}, stems_session(stems.path())});
    studio = std::make_unique<TestStudio>(std::move(options));
  }

  stdfs::path project() const { return studio->projects() / "demo"; }

  // "~/..." lies in the home, anything else in the open project.
  stdfs::path place(const std::string& path) const {
    if (path.starts_with("~/")) return studio->home() / path.substr(2);
    return project() / path;
  }

  // What a case's texts say in place of this run's folders.
  std::string named(std::string text) const {
    for (const auto& [folder, name] :
         {std::pair{stems.path().string(), "<stems>"}, std::pair{studio->home().string(), "<home>"}}) {
      for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
        text.replace(at, folder.size(), name);
      }
    }
    return text;
  }

  std::string expanded(std::string text) const {
    const auto replace = [&text](std::string_view mark, const std::string& with) {
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
        text.replace(at, mark.size(), with);
      }
    };
    replace("{session}", studio->open_session_json());
    replace("{stems}", stems.path().string());
    return text;
  }
};

// What the case plants before its request; what has to go again with it.
struct Planted {
  std::unique_ptr<Mount> mount;
  std::optional<FileSizeCap> cap;
};

bool plant(const FaultStudio& studio, const std::string& fault, Planted& planted) {
  const std::size_t blank = fault.find(' ');
  const std::string kind = fault.substr(0, blank);
  const std::string argument = blank == std::string::npos ? "" : fault.substr(blank + 1);
  if (kind == "cap") {
    planted.cap.emplace(std::stoull(argument));
    return true;
  }
  if (kind == "none") return true;
  if (kind == "gone-stem") {
    stdfs::remove(studio.stems.path() / argument);
    return true;
  }
  const stdfs::path at = studio.place(argument);
  if (kind == "folder") {
    stdfs::remove_all(at);
    stdfs::create_directories(at / "in-the-way");
  } else if (kind == "file") {
    stdfs::remove_all(at);
    stdfs::create_directories(at.parent_path());
    write_text(at, "in the way\n");
  } else if (kind == "fifo") {
    stdfs::remove_all(at);
    stdfs::create_directories(at.parent_path());
    EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
  } else if (kind == "dangling") {
    stdfs::remove_all(at);
    stdfs::create_directories(at.parent_path());
    stdfs::create_symlink(at.parent_path() / "gone-long-ago.wav", at);
  } else if (kind == "full" || kind == "read-only") {
    if (!PrivateMounts::available()) return false;
    planted.mount = kind == "full" ? mount_full_disk(at) : mount_read_only(at);
  } else {
    ADD_FAILURE() << "no such fault: " << fault;
  }
  return true;
}

void skip_case(const std::string& why) { GTEST_SKIP() << why; }

// The first failed job the studio tells of; none within the limit, which
// only a hung job meets.
std::string failed_event(TestStudio& studio) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& event : studio.take_events()) {
      if (event.find(R"("state":"failed")") != std::string::npos) return event;
    }
    std::this_thread::sleep_for(10ms);
  }
  return "no job failed";
}

HttpReply send(const FaultStudio& studio, const std::vector<std::string>& lines) {
  const std::string& head = lines.front();
  const std::size_t blank = head.find(' ');
  const std::string method = head.substr(0, blank);
  const std::string target = studio.expanded(head.substr(blank + 1));
  std::string body;
  for (std::size_t i = 1; i < lines.size(); ++i) body += (i > 1 ? "\n" : "") + lines[i];
  if (body == "{wav}") {
    return call(studio.studio->port(), method, target,
                bearer() + "Content-Type: application/octet-stream\r\n",
                read_text(studio.stems.path() / "kick.wav"));
  }
  return call(studio.studio->port(), method, target, json_headers(), studio.expanded(body));
}

// "--- setup": requests made before the fault ("--- fault": "folder P",
// "file P", "fifo P", "dangling P" (a link to nothing), "full P",
// "read-only P", "cap BYTES", "gone-stem NAME" (a stem's file removed) or
// "none"); "--- request": the
// request line, then its body ({session}: the open session, {wav}: a
// stem's bytes, {stems}: their folder); "--- reply": "<status> <body>";
// "--- status" in place of "--- reply": the status alone, with "--- notes":
// the reply's "notes" member;
// "--- failed": the studio event of the job that failed, when it is one;
// "--- again": a request sent once the fault is gone again, "--- then":
// its reply.
SORVANI_TEXT_CASES(DiskFaults, "tests/server/disk_faults/cases", [](const TextCase& c) {
  FaultStudio studio;
  if (c.find("setup")) {
    for (const std::string& line : c.lines("setup")) {
      // "METHOD target body", the body a JSON text of one line.
      const std::size_t first = line.find(' ');
      const std::size_t second = line.find(' ', first + 1);
      std::vector<std::string> request{line.substr(0, second)};
      if (second != std::string::npos) request.push_back(line.substr(second + 1));
      const HttpReply made = send(studio, request);
      EXPECT_EQ(made.status, 200) << line << ": " << made.body;
    }
  }
  studio.studio->take_events();
  Planted planted;
  if (!plant(studio, c.lines("fault").front(), planted)) {
    skip_case("this process may not make mounts of its own");
    return Outputs{};
  }
  const auto told = [&studio](const HttpReply& reply) {
    return studio.named(std::to_string(reply.status) + " " + reply.body + "\n");
  };
  const HttpReply reply = send(studio, c.lines("request"));
  Outputs outputs;
  if (c.find("status")) {
    // Audio made by sox differs from run to run (its dither): such a case
    // holds the status, and the reply's notes where it names them.
    outputs.emplace_back("status", std::to_string(reply.status) + "\n");
    if (c.find("notes")) {
      auto parsed = json::parse_value(reply.body);
      const json::Value notes = parsed.ok() ? parsed.value()["notes"] : json::Value();
      outputs.emplace_back("notes", studio.named(json::write_value_compact(notes) + "\n"));
    }
  } else {
    outputs.emplace_back("reply", told(reply));
  }
  if (c.find("failed")) outputs.emplace_back("failed", studio.named(failed_event(*studio.studio) + "\n"));
  if (c.find("again")) {
    planted.mount.reset();
    planted.cap.reset();
    outputs.emplace_back("then", told(send(studio, c.lines("again"))));
  }
  return outputs;
});

}  // namespace
}  // namespace sorvani::testing
