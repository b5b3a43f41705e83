// The observation of one render exported into the watched folder. This
// build reads the file's audio facts (rate, channels, length); measuring
// the render, reading the FL project beside it and asking the model come
// with the FL link and the measurement services.

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/log/log.h"
#include "daw/audio/decode.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::kernel {
namespace {

using boost::asio::awaitable;

ExportEvent unobserved(const std::filesystem::path& path, std::string reason) {
  ExportEvent event;
  event.path = fs::display(path);
  event.stem = fs::display(path.stem());
  if (!reason.empty()) event.notes.push_back("measurement: " + reason);
  return event;
}

// The audio facts of the file; what could not be read becomes a note.
ExportEvent observe_file(const std::filesystem::path& path) {
  ExportEvent event = unobserved(path, "");
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) event.bytes = size;
  auto decoded = decode_audio_file(path.string());
  if (!decoded.ok()) {
    event.notes.push_back("measurement: " + decoded.error().one_line());
    return event;
  }
  const DecodedAudio& audio = decoded.value();
  event.audio.sample_rate = audio.sample_rate;
  event.audio.channels = audio.channels;
  event.audio.frames = frame_count(audio);
  event.audio.duration_seconds = duration_seconds(audio);
  return event;
}

// Minimal positive normal double: a note has no resolution of its own.
constexpr double kNoteFloor = 2.2250738585072014e-308;

// Records the observation on "render.<stem>".
void record_observation(graph::RuntimeGraph& graph, const ExportEvent& event) {
  using namespace graph;
  const std::string node = "render." + event.stem;
  attach_chunk(graph, node, "measurement");
  for (const auto& m : event.audio.measurements) {
    if (auto value = new_number_value(m.channel, m.value, m.floor, m.unit, "measurement")) {
      emit_value(graph, node, std::move(*value), node);
    }
  }
  for (const auto& note : event.notes) {
    if (auto value = new_graph_value(node + ".note", json::Value(note), kNoteFloor, "",
                                     ValueKind::anomaly, "studio")) {
      emit_value(graph, node, std::move(*value), node);
    }
  }
}

}  // namespace

std::string format_path_with_mtime(const std::filesystem::path& path) {
  std::int64_t millis = 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && info.st_mtim.tv_sec >= 0) {
    millis = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
             info.st_mtim.tv_nsec / 1'000'000;
  }
  return fs::display(path) + "|" + std::to_string(millis);
}

namespace {

// Records the file's key; false when this file with this modification
// time was observed already.
awaitable<bool> mark_seen(KernelState& state, const std::filesystem::path& path) {
  auto exports = co_await state.exports.lock();
  co_return exports->seen.insert(format_path_with_mtime(path)).second;
}

awaitable<void> keep_in_history(KernelState& state, ExportEvent event) {
  auto exports = co_await state.exports.lock();
  exports->history.push_back(std::move(event));
  while (exports->history.size() > kExportHistoryLimit) exports->history.pop_front();
}

awaitable<std::vector<GraphDelta>> record_in_graph(KernelState& state,
                                                   const ExportEvent& event) {
  // The store saves the record after the change, outside the graph's lock.
  // Named first: g++ 12 mishandles a lambda temporary inside co_await.
  std::function<void(graph::RuntimeGraph&)> change = [&event](graph::RuntimeGraph& graph) {
    record_observation(graph, event);
  };
  co_return co_await state.runtime->change(std::move(change));
}

awaitable<void> observe_and_record(std::filesystem::path path,
                                   std::shared_ptr<KernelState> state) {
  // A named job: g++ 12 mishandles a lambda temporary inside co_await.
  auto job = [path] { return observe_file(path); };
  auto observed = co_await async::spawn_blocking(std::move(job));
  // Only a runtime without a blocking pool fails here; the render is
  // then recorded with the reason as its note.
  ExportEvent event = observed.ok() ? std::move(observed).value()
                                    : unobserved(path, observed.error().one_line());
  std::vector<GraphDelta> deltas = co_await record_in_graph(*state, event);
  log::get("sorvani")->info("committed {} ({} measurements, {} distinctions)", event.stem,
                            event.audio.measurements.size(), event.distinctions.size());
  ExportEvent kept = event;
  co_await keep_in_history(*state, std::move(kept));
  publish(*state, ExportMessage{std::move(event)});
  if (!deltas.empty()) publish(*state, DeltaMessage{std::move(deltas)});
}

}  // namespace

awaitable<void> handle_fl_export(std::filesystem::path path, std::shared_ptr<KernelState> state) {
  const bool fresh = co_await mark_seen(*state, path);
  if (fresh) co_await observe_and_record(std::move(path), std::move(state));
}

}  // namespace sorvani::kernel
