#include "integrations/clap_host/host_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::string read_request() {
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Each call is told once however many blocks it is made for: only a change
// of call crosses the pipe.
void watch_for_the_studio() {
  auto last_call = std::make_shared<std::string>();
  set_call_watch(CallWatch{
      [last_call](const std::filesystem::path& bundle) {
        last_call->clear();
        answer(frame::kBundle, bundle.native());
      },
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

int scan(const ScanRequest& request) {
  for (const std::filesystem::path& bundle : list_bundles(request.folders)) {
    if (handled(request, bundle)) continue;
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
  const std::string request = read_request();
  watch_for_the_studio();
  if (verb == "scan") {
    Result<ScanRequest> read = read_scan_request(request);
    return read ? scan(read.value()) : refuse(read.error().one_line());
  }
  Result<RenderJob> read = read_render_request(request);
  return read ? render(read.value()) : refuse(read.error().one_line());
}

}  // namespace sorvani::clap_host
