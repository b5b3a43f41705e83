// The patch route as a fader drag drives it: a 200-track session, one
// "set gain_db" patch per request over one keep-alive connection, each
// answered with the whole session and saved to disk. Time per iteration is
// the latency of one request, reply read whole.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "daw/project/documents.h"
#include "daw/project/session_file.h"
#include "support/http_client.h"
#include "daw/project/session_store.h"
#include "records/session.h"
#include "support/studio/test_studio.h"

namespace {

using namespace sorvani;
namespace stdfs = std::filesystem;

constexpr std::string_view kToken = sorvani::testing::kStudioToken;

Session big_session(int tracks) {
  Session session;
  session.name = "drag";
  session.sample_rate = 48000;
  session.tempo = 124;
  for (int i = 0; i < tracks; ++i) {
    Track track;
    track.id = "t" + std::to_string(i);
    track.name = "Track " + std::to_string(i);
    track.file = "/stems/track-" + std::to_string(i) + ".wav";
    track.role = "other";
    track.colour = "#336699";
    track.frames = 48000 * 180;
    track.channels = 2;
    track.bus = "music";
    track.clips = {Clip{0, 0, 48000 * 60}, Clip{48000 * 90, 48000 * 60, 48000 * 60}};
    track.strip.inserts = {Insert{EqParams{}, false}, Insert{CompressorParams{}, false}};
    session.tracks.push_back(std::move(track));
  }
  Bus bus;
  bus.id = "music";
  bus.name = "Music";
  bus.colour = "#aa5500";
  session.buses = {bus};
  session.master.inserts = {Insert{LimiterParams{}, false}};
  return session;
}

// A studio with the session open, serving its routes on loopback.
struct BenchStudio {
  std::unique_ptr<sorvani::testing::TestStudio> studio;
  bool serving = false;

  explicit BenchStudio(int tracks) {
    sorvani::testing::TestStudioOptions options;
    options.project = std::make_shared<project::Project>(project::Project{"drag", {}, big_session(tracks)});
    options.runtime = async::RuntimeOptions{2, 2};
    // A server that cannot listen is reported by the benchmark that finds none.
    try {
      studio = std::make_unique<sorvani::testing::TestStudio>(std::move(options));
      serving = true;
    } catch (const std::exception&) {
    }
  }
};

// Sends one request and reads its reply whole; the status code, 0 on a
// broken connection.
int exchange(sorvani::testing::HttpClient& client, const std::string& request,
             std::size_t& body_bytes) {
  client.send(request);
  const auto reply = client.read_reply();
  if (!reply) return 0;
  body_bytes = reply->body.size();
  return reply->status;
}

std::string patch_request(int track, double gain) {
  const std::string body = R"({"ops":[{"op":"set","target":"track:t)" + std::to_string(track) +
                           R"(","field":"gain_db","value":)" + std::to_string(gain) + "}]}";
  return "POST /api/app/session/patch HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Authorization: Bearer " + std::string(kToken) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// One fader moved at 60 Hz sends one small patch per frame; the studio
// must answer each well within the 16.7 ms between them.
void BM_FaderDragPatch(benchmark::State& state) {
  const int tracks = static_cast<int>(state.range(0));
  BenchStudio studio(tracks);
  if (!studio.serving) {
    state.SkipWithError("server did not start");
    return;
  }
  sorvani::testing::HttpClient client(studio.studio->port());
  std::size_t body_bytes = 0;
  double gain = -12.0;
  for (auto _ : state) {
    gain = gain > 6.0 ? -12.0 : gain + 0.25;
    if (exchange(client, patch_request(7 % tracks, gain), body_bytes) != 200) {
      state.SkipWithError("patch refused");
      break;
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(body_bytes);
}
BENCHMARK(BM_FaderDragPatch)->Arg(200)->Arg(20)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The GET a browser sends on each "session" event, for comparison.
void BM_SessionGet(benchmark::State& state) {
  BenchStudio studio(static_cast<int>(state.range(0)));
  if (!studio.serving) {
    state.SkipWithError("server did not start");
    return;
  }
  sorvani::testing::HttpClient client(studio.studio->port());
  const std::string request = "GET /api/app/session HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Authorization: Bearer " + std::string(kToken) + "\r\n\r\n";
  std::size_t body_bytes = 0;
  for (auto _ : state) {
    if (exchange(client, request, body_bytes) != 200) {
      state.SkipWithError("get refused");
      break;
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(body_bytes);
}
BENCHMARK(BM_SessionGet)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two parts of a patch that grow with the session: the reply's text
// and the save (temporary file, fsync, rename, folder fsync).
void BM_SessionReplyText(benchmark::State& state) {
  const Session session = big_session(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(write_json_reply(session));
}
BENCHMARK(BM_SessionReplyText)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_SaveSession(benchmark::State& state) {
  const Session session = big_session(static_cast<int>(state.range(0)));
  std::random_device rd;
  const stdfs::path dir = stdfs::temp_directory_path() / ("sorvani-save-bench-" + std::to_string(rd()));
  stdfs::create_directories(dir);
  for (auto _ : state) {
    if (project::session_file_store().save(project::session_file(dir), session)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  std::error_code ignored;
  stdfs::remove_all(dir, ignored);
}
BENCHMARK(BM_SaveSession)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
