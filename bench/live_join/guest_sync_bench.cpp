// A guest's download of one long track over the peer transport: two
// studios on loopback in one process, the master hosting "dusk" by its
// endpoint id with one track, the guest joined with its invite. The track
// is the file TRACK_FILE names (tools/bench/guest_sync_vs_curl.sh makes it
// and has curl fetch the same file), else SIZE_MB megabytes (1024 unless
// the environment says otherwise) made here. Two times, apart:
//   join      from the join request to the guest asking for the track's
//             first byte (its part file appears, just before the request);
//   transfer  from then to the last byte written (the track's file whole
//             on the guest's disk, its digest checked).
// Both are seen by polling the guest's folder every 0.2 ms. Also the CPU
// time of both studios and the process's peak resident memory. The last
// line is for scripts: "join_s <s> transfer_s <s> bytes <n>".
//
//   build/components/bench/live_join/live_join_bench

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lunvik/live/codes.h"
#include "lunvik/live/set_store.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// CPU seconds the process (both studios) has used, user and system.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string bench_json_member(const std::string& body, const std::string& key) {
  const std::string quoted = "\"" + key + "\":\"";
  const std::size_t at = body.find(quoted);
  if (at == std::string::npos) return "";
  const std::size_t from = at + quoted.size();
  return body.substr(from, body.find('"', from) - from);
}

// The track the master hosts: the given file, else one made in `folder`.
stdfs::path hosted_track(const stdfs::path& folder) {
  if (const char* given = std::getenv("TRACK_FILE"); given && *given) return given;
  const char* chosen = std::getenv("SIZE_MB");
  const std::uint64_t bytes = std::uint64_t(chosen ? std::atoi(chosen) : 1024) << 20;
  const stdfs::path track = folder / "long.wav";
  stdfs::create_directories(folder);
  std::ofstream out(track, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 % 251);
  for (std::uint64_t n = 0; n < bytes; n += block.size()) {
    block[0] = static_cast<char>(n >> 20);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return track;
}

// The file of that name among the tracks of the set copies under `sets`.
stdfs::path copied_file(const stdfs::path& sets, const std::string& name) {
  std::error_code ec;
  for (const auto& set : stdfs::directory_iterator(sets, ec)) {
    for (const auto& file : stdfs::directory_iterator(set.path() / "tracks", ec)) {
      if (file.path().filename() == name) return file.path();
    }
  }
  return {};
}

}  // namespace

int main() {
  sorvani::testing::TempFolder shared;
  ::setenv("SORVANI_P2P_DIRECTORY", shared.file("peers").c_str(), 1);
  ::setenv("SORVANI_P2P_ADDR", "127.0.0.1:0", 1);

  sorvani::testing::TestStudio master;
  const stdfs::path set = master.home() / "sets" / "dusk";
  stdfs::create_directories(set);
  const stdfs::path track = hosted_track(set / "songs");
  const std::uint64_t bytes = stdfs::file_size(track);
  const std::string digest = sorvani::testing::run_program_output({"sha256sum", track.string()}).out.substr(0, 64);
  std::ofstream(set / "set.json") << R"({"name": "dusk", "sample_rate": 48000, "tracks": [{"id": "t", "name": "t", "file": ")"
                                  << track.string() << R"(", "hash": ")" << digest
                                  << R"(", "frames": 1, "sample_rate": 48000, "channels": 2, "analysis": null}]})";
  std::ofstream(set / "set.mix") << "";
  if (!master.state().subsystems.get<sorvani::live::SetStore>().open_blocking("dusk")) return 1;
  const auto host = sorvani::testing::call(master.port(), "POST", "/api/app/live/host",
                                           sorvani::testing::json_headers(), "{}");
  const auto invited = sorvani::testing::call(master.port(), "POST", "/api/app/live/invite",
                                              sorvani::testing::json_headers(), R"({"name": "ana"})");
  const std::string invite = bench_json_member(invited.body, "invite");
  if (host.status != 200 || invite.empty()) {
    std::fprintf(stderr, "hosting failed: %s %s\n", host.body.c_str(), invited.body.c_str());
    return 1;
  }

  sorvani::testing::TestStudio guest;
  const long before = peak_resident_kib();
  const Clock::time_point start = Clock::now();
  const double cpu_before = cpu_seconds();
  const auto joined = sorvani::testing::call(guest.port(), "POST", "/api/app/live/join",
                                             sorvani::testing::json_headers(), R"({"invite": ")" + invite + R"("})");
  if (joined.status != 200) {
    std::fprintf(stderr, "join failed: %s\n", joined.body.c_str());
    return 1;
  }
  const Clock::time_point answered = Clock::now();
  const Clock::time_point give_up = start + std::chrono::minutes(10);
  const stdfs::path sets = guest.home() / "sets";
  const auto poll = std::chrono::microseconds(200);
  const std::string name = track.filename().string();
  const std::string part = stdfs::path(name).replace_extension("part").string();
  while (copied_file(sets, part).empty() && copied_file(sets, name).empty()) {
    if (Clock::now() > give_up) return 1;
    std::this_thread::sleep_for(poll);
  }
  const Clock::time_point asked = Clock::now();
  stdfs::path copy;
  std::error_code ec;
  while ((copy = copied_file(sets, name)).empty() || stdfs::file_size(copy, ec) != bytes || ec) {
    if (Clock::now() > give_up) return 1;
    std::this_thread::sleep_for(poll);
  }
  const Clock::time_point written = Clock::now();
  const double join = std::chrono::duration<double>(asked - start).count();
  const double seconds = std::chrono::duration<double>(written - asked).count();
  const double cpu = cpu_seconds() - cpu_before;
  const std::string copied = sorvani::testing::run_program_output({"sha256sum", copy.string()}).out.substr(0, 64);
  std::printf("the join, to the track's first byte asked: %.3f s (the join's reply after %.3f s)\n", join,
              std::chrono::duration<double>(answered - start).count());
  std::printf("guest sync over the peer transport: %.0f MiB in %.3f s = %.1f MB/s, first byte asked to last "
              "written (%s)\n",
              double(bytes) / double(1 << 20), seconds, double(bytes) / 1e6 / seconds,
              copied == digest ? "sha256sum equal" : "sha256sum DIFFERS");
  // On a loaded machine the rate follows the load; the CPU time it took
  // follows the code.
  std::printf("CPU time of both studios for it: %.2f s (%.2f s per GiB)\n", cpu,
              cpu / (double(bytes) / double(1 << 30)));
  std::printf("peak resident memory of both studios: %ld MiB before the join, %ld MiB after\n",
              before / 1024, peak_resident_kib() / 1024);
  std::printf("join_s %.6f transfer_s %.6f bytes %llu\n", join, seconds, static_cast<unsigned long long>(bytes));
  return copied == digest ? 0 : 1;
}
