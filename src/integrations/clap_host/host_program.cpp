#include "integrations/clap_host/host_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrations/clap_host/call_watch.h"
#include "integrations/clap_host/host_wire.h"
#include "integrations/clap_host/plugins.h"
#include "integrations/clap_host/render.h"

namespace sorvani::clap_host {
namespace {

// The answers' own descriptor: standard output as it was at the start,
// before standard error took its place.
int answers = -1;

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(answers, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ::_exit(3);  // the studio has gone: nobody waits for the rest
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void answer(char tag, std::string_view payload) {
  std::string out;
  append_frame(out, tag, payload);
  write_all(out);
}

bool take_answers_descriptor() {
  answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  return answers >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
}

// How long past its time limit the program still waits for the studio to
// end it, so that the studio, which names the call that hung, speaks first.
constexpr auto kLimitGrace = std::chrono::seconds(2);

struct Request {
  std::string bytes;  // the frames before the end
  std::chrono::seconds limit{0};
};

// Reads the request's frames up to the frame that ends it; none when the
// input ends first (the studio went while it wrote) or is no request.
std::optional<Request> read_request() {
  Request request;
  FrameReader reader;
  char buffer[65536];
  while (true) {
    while (std::optional<Frame> frame = reader.next()) {
      if (frame->tag != frame::kRequestEnd) {
        append_frame(request.bytes, frame->tag, frame->payload);
        continue;
      }
      std::optional<std::chrono::seconds> limit = request_limit(frame->payload);
      if (!limit) return std::nullopt;
      request.limit = *limit;
      return request;
    }
    if (reader.broken()) return std::nullopt;
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    reader.feed(buffer, static_cast<std::size_t>(got));
  }
}

// Ends this program at once, and whatever a plug-in started in its process
// group when the group is its own (as the studio starts it).
[[noreturn]] void end_now() {
  if (::getpgrp() == ::getpid()) ::kill(0, SIGKILL);
  ::_exit(3);
}

// The studio keeps this program's input open while it waits for the
// answer, so the input's end means the studio has gone (quit, crashed or
// killed) and nobody waits any more. The run's time limit is kept here as
// well: a plug-in stuck in a call ends with its run even when the studio
// cannot end it.
void end_with_the_studio(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit + kLimitGrace;
  std::thread([deadline] {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) end_now();
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&input, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready <= 0) continue;  // the time, or a signal: looked at again
      char byte;
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) end_now();
    }
  }).detach();
}

// Each call is told once however many blocks it is made for: only a change
// of call crosses the pipe.
void watch_for_the_studio() {
  auto last_call = std::make_shared<std::string>();
  set_call_watch(CallWatch{
      [last_call](const std::filesystem::path&) { last_call->clear(); },
      [last_call](const std::string& stage, const std::string& plugin) {
        last_call->clear();
        answer(frame::kStageBegins, join_fields({stage, plugin}));
      },
      [last_call](std::string_view call) {
        if (*last_call == call) return;
        last_call->assign(call);
        answer(frame::kCall, call);
      }});
}

bool handled(const ScanRequest& request, const std::filesystem::path& bundle) {
  for (const std::filesystem::path& done : request.handled)
    if (done == bundle) return true;
  return false;
}

// Whether the bundle hung or crashed a scan before and is as it was then.
bool unchanged_since_it_failed(const ScanRequest& request, const StampedBundle& bundle) {
  for (const StampedBundle& failed : request.remembered)
    if (failed.path == bundle.path && failed.stamp == bundle.stamp) return true;
  return false;
}

int scan(const ScanRequest& request) {
  for (const std::filesystem::path& bundle : list_bundles(request.folders)) {
    if (handled(request, bundle)) continue;
    const StampedBundle stamped{bundle, stamp_of(bundle).value_or(BundleStamp{})};
    if (unchanged_since_it_failed(request, stamped)) {
      answer(frame::kPassedOver, bundle.native());
      continue;
    }
    answer(frame::kBundle, stamped_fields(stamped));
    Result<std::vector<ClapPlugin>> offered = bundle_plugins(bundle);
    if (!offered) {
      answer(frame::kUnloadable, offered.error().one_line());
    } else {
      for (const ClapPlugin& plugin : offered.value()) answer(frame::kFound, plugin_fields(plugin));
    }
    answer(frame::kBundleDone, bundle.native());
  }
  answer(frame::kEnd, "");
  return 0;
}

int render(const RenderJob& job) {
  Result<std::vector<float>> samples =
      render_construct_with_plugins(job.plugins, job.stages, job.frames, job.sample_rate);
  if (!samples) {
    const std::string_view kind = samples.error().kind == ErrorKind::bad_request ? "refused" : "failed";
    answer(frame::kFailed, join_fields({kind, samples.error().one_line()}));
  } else {
    const std::vector<float>& out = samples.value();
    for (std::size_t at = 0; at < out.size(); at += kSamplesPerFrame) {
      const std::size_t count = std::min(kSamplesPerFrame, out.size() - at);
      answer(frame::kSamples, std::string_view(reinterpret_cast<const char*>(out.data() + at), count * sizeof(float)));
    }
  }
  answer(frame::kEnd, "");
  return 0;
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "sorvani-clap-host: %s\n", why.c_str());
  return 2;
}

}  // namespace

int plugin_host_main(int argc, char** argv) {
  const std::string verb = argc == 2 ? argv[1] : "";
  if (verb != "scan" && verb != "render") return refuse("usage: sorvani-clap-host scan|render < request");
  if (!take_answers_descriptor()) return refuse(std::string("cannot set up its output: ") + std::strerror(errno));
  const std::optional<Request> request = read_request();
  if (!request) return refuse("the request ended before it was whole");
  end_with_the_studio(request->limit);
  watch_for_the_studio();
  if (verb == "scan") {
    Result<ScanRequest> read = read_scan_request(request->bytes);
    return read ? scan(read.value()) : refuse(read.error().one_line());
  }
  Result<RenderJob> read = read_render_request(request->bytes);
  return read ? render(read.value()) : refuse(read.error().one_line());
}

}  // namespace sorvani::clap_host
