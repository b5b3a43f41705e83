#include "integrations/clap_host/host_child.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log/log.h"
#include "base/process/process.h"
#include "integrations/clap_host/host_wire.h"

namespace sorvani::clap_host {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How often a waiting run asks whether its client is still there.
constexpr auto kPresenceStep = std::chrono::milliseconds(50);
// How often a child that has closed its output is asked whether it ended.
constexpr auto kReapStep = std::chrono::milliseconds(5);

using FrameSink = std::function<void(Frame&&)>;

// How one run of the program ended.
struct ChildRun {
  enum class End { answered, timed_out, abandoned, exited, signalled, unreadable, not_started };
  End end = End::answered;
  int code = 0;              // the exit status or the signal
  std::string start_error;   // not_started
};

std::filesystem::path host_program(const ClapHostState& host) {
  if (!host.host_program.empty()) return host.host_program;
  std::error_code error;
  const std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path(kHostProgramName) : running.parent_path() / kHostProgramName);
}

// Writes the request and hands every frame of the answer to `sink` until
// the child's output ends: whether the answer was whole. The input stays
// open while the child runs: its end tells the child that the studio has
// gone.
awaitable<bool> exchange(asio::posix::stream_descriptor& input, asio::posix::stream_descriptor& output,
                         const std::string& request, const FrameSink& sink) {
  auto [write_error, written] = co_await asio::async_write(input, asio::buffer(request), kTuple);
  (void)write_error;
  (void)written;
  FrameReader reader;
  bool ended = false;
  std::string buffer(65536, '\0');
  while (true) {
    auto [error, got] = co_await output.async_read_some(asio::buffer(buffer), kTuple);
    reader.feed(buffer.data(), got);
    while (std::optional<Frame> frame = reader.next()) {
      ended = ended || frame->tag == frame::kEnd;
      sink(std::move(*frame));
    }
    if (error || reader.broken()) break;
  }
  co_return ended && !reader.broken();
}

enum class Stop { timed_out, abandoned };

awaitable<Stop> watch(Clock::time_point deadline, const StillWanted& still_wanted) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    if (still_wanted && !still_wanted()) co_return Stop::abandoned;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) co_return Stop::timed_out;
    timer.expires_after(std::min<Clock::duration>(deadline - now, kPresenceStep));
    auto [error] = co_await timer.async_wait(kTuple);
    if (error == asio::error::operation_aborted) co_return Stop::abandoned;  // the answer came first
  }
}

ChildRun ended_as(const process::ExitStatus& status, bool answered) {
  if (status.signal) return ChildRun{ChildRun::End::signalled, *status.signal, {}};
  if (status.exit_code != 0) return ChildRun{ChildRun::End::exited, status.exit_code.value_or(-1), {}};
  return ChildRun{answered ? ChildRun::End::answered : ChildRun::End::unreadable, 0, {}};
}

// A child that has closed its output ends at once, unless a plug-in closed
// it: then it is waited for up to the deadline like any other.
awaitable<ChildRun> reap(process::PipedChild& child, Clock::time_point deadline, bool answered) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    if (std::optional<process::ExitStatus> status = child.try_wait()) co_return ended_as(*status, answered);
    if (Clock::now() >= deadline) break;
    timer.expires_after(kReapStep);
    co_await timer.async_wait(kTuple);
  }
  child.kill();
  co_return ChildRun{ChildRun::End::timed_out, 0, {}};
}

// One run of the program, `verb` its one argument.
awaitable<ChildRun> run_host(const ClapHostState& host, const char* verb, std::string request,
                             FrameSink sink, const StillWanted& still_wanted) {
  const Clock::time_point deadline = Clock::now() + host.time_limit;
  request += request_end(host.time_limit);
  Result<process::PipedChild> started = process::PipedChild::start({host_program(host).string(), verb});
  if (!started) co_return ChildRun{ChildRun::End::not_started, 0, started.error().one_line()};
  process::PipedChild child = std::move(started).value();
  const auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor input(executor, child.take_input().release());
  asio::posix::stream_descriptor output(executor, child.release_output());
  awaitable<bool> talking = exchange(input, output, request, sink);
  awaitable<Stop> watching = watch(deadline, still_wanted);
  std::variant<bool, Stop> first = co_await (std::move(talking) || std::move(watching));
  if (const bool* answered = std::get_if<bool>(&first)) co_return co_await reap(child, deadline, *answered);
  child.kill();
  co_return ChildRun{std::get<Stop>(first) == Stop::timed_out ? ChildRun::End::timed_out : ChildRun::End::abandoned,
                     0, {}};
}

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

// What ended the child, where it was: "timed out after 300 s in
// process()", "crashed (SIGSEGV) in init()".
std::string what_happened(const ChildRun& run, const ClapHostState& host, const std::string& call) {
  std::string what;
  switch (run.end) {
    case ChildRun::End::timed_out: what = "timed out after " + std::to_string(host.time_limit.count()) + " s"; break;
    case ChildRun::End::signalled: what = "crashed (" + signal_name(run.code) + ")"; break;
    case ChildRun::End::exited: what = "ended the plug-in host with exit status " + std::to_string(run.code); break;
    default: what = "left the plug-in host's answer unfinished"; break;
  }
  if (!call.empty()) what += " in " + call;
  return what;
}

// ---- the scan

struct ScanProgress {
  ScanFailures& failures;
  // What was remembered when the scan began, as its children are told.
  std::vector<ScanFailures::Failure> remembered;
  std::vector<ClapPlugin> found;
  std::vector<FailedBundle> failed;
  std::vector<std::filesystem::path> handled;
  std::optional<StampedBundle> bundle;  // being loaded now
  Clock::time_point bundle_since{};     // when its loading began
  std::vector<ClapPlugin> offered;      // by that bundle so far
  std::string call;
};

void pass_over(ScanProgress& scan, const std::filesystem::path& bundle) {
  scan.handled.push_back(bundle);
  for (const ScanFailures::Failure& known : scan.remembered)
    if (known.bundle.path == bundle) scan.failed.push_back(FailedBundle{bundle, known.what});
}

void take_scan_frame(ScanProgress& scan, Frame&& f) {
  switch (f.tag) {
    case frame::kBundle:
      scan.bundle = stamped_from_fields(f.payload);
      scan.bundle_since = Clock::now();
      scan.offered.clear();
      scan.call.clear();
      break;
    case frame::kPassedOver: pass_over(scan, std::filesystem::path(f.payload)); break;
    case frame::kCall: scan.call = std::move(f.payload); break;
    case frame::kFound:
      if (std::optional<ClapPlugin> plugin = plugin_from_fields(f.payload)) scan.offered.push_back(std::move(*plugin));
      break;
    case frame::kUnloadable:
      if (scan.bundle) log_unloadable_bundle(scan.bundle->path, f.payload);
      scan.offered.clear();
      break;
    case frame::kBundleDone:
      for (ClapPlugin& plugin : scan.offered) scan.found.push_back(std::move(plugin));
      scan.offered.clear();
      scan.handled.emplace_back(f.payload);
      scan.failures.forget(scan.handled.back());
      scan.bundle.reset();
      break;
    default: break;
  }
}

// A scan whose caller left while one bundle had held it past the share of
// the limit: that bundle is remembered as a hung one would be, so the
// callers after it are not held as long again. One left sooner is not
// judged: its loading may yet have ended.
void remember_if_held(ScanProgress& scan, const ClapHostState& host) {
  if (!scan.bundle || Clock::now() - scan.bundle_since < host.held_when_left) return;
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(host.held_when_left).count() / 100;
  std::string what = "held the scan past " + std::to_string(tenths / 10) +
                     (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
  if (!scan.call.empty()) what += " in " + scan.call;
  what += ", until its caller left";
  log_unloadable_bundle(scan.bundle->path, what);
  scan.failed.push_back(FailedBundle{scan.bundle->path, what});
  scan.failures.remember(*scan.bundle, std::move(what));
}

// ---- the render

struct RenderProgress {
  std::string stage;
  std::string plugin;
  std::string call;
  std::vector<float> samples;
  std::optional<Error> failure;
  bool unreadable = false;
};

void take_render_frame(RenderProgress& render, Frame&& f) {
  switch (f.tag) {
    case frame::kStageBegins:
      if (std::optional<std::vector<std::string>> fields = split_fields(f.payload); fields && fields->size() == 2) {
        render.stage = (*fields)[0];
        render.plugin = (*fields)[1];
        render.call.clear();
      }
      break;
    case frame::kCall: render.call = std::move(f.payload); break;
    case frame::kSamples: {
      if (f.payload.size() % sizeof(float) != 0) {
        render.unreadable = true;
        break;
      }
      const std::size_t at = render.samples.size();
      render.samples.resize(at + f.payload.size() / sizeof(float));
      std::memcpy(render.samples.data() + at, f.payload.data(), f.payload.size());
      break;
    }
    case frame::kFailed:
      if (std::optional<std::vector<std::string>> fields = split_fields(f.payload); fields && fields->size() == 2)
        render.failure = fail((*fields)[0] == "refused" ? ErrorKind::bad_request : ErrorKind::unspecified,
                              (*fields)[1]);
      else
        render.unreadable = true;
      break;
    default: break;
  }
}

// A render whose samples are not all numbers, or past the ceiling, is a
// failure, never a result to measure: checked here, on what the studio
// received, whatever the plug-in host program says of it. The first such
// sample names what went wrong.
std::optional<std::string> sample_fault_in_output(const RenderProgress& render, std::uint32_t sample_rate) {
  const std::vector<float>& samples = render.samples;
  const auto bad = std::find_if(samples.begin(), samples.end(), [](float sample) {
    return !std::isfinite(sample) || std::fabs(sample) > kLoudestPluginSample;
  });
  if (bad == samples.end()) return std::nullopt;
  const auto frame = static_cast<std::size_t>(bad - samples.begin()) / 2;
  char at[48];
  std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(frame) / (sample_rate == 0 ? 1.0 : sample_rate));
  const char* what = std::isfinite(*bad) ? "went past +60 dBFS (samples no file can mean)"
                                         : "went non-finite (NaN or infinite samples)";
  return "stage " + render.stage + ": plugin " + render.plugin + " " + what + " at " + at +
         ": lower its gain or use another plug-in";
}

Error render_ended(const ChildRun& run, const ClapHostState& host, const RenderProgress& render) {
  if (run.end == ChildRun::End::not_started) return fail("the plug-in host could not be started: " + run.start_error);
  const std::string what = what_happened(run, host, render.call);
  if (render.stage.empty()) return fail("the plug-in host " + what);
  return fail("stage " + render.stage + ": plugin " + render.plugin + " " + what);
}

}  // namespace

awaitable<ClapScan> scan_plugins_apart(const ClapHostState& host, StillWanted still_wanted) {
  ScanProgress scan{*host.failures, host.failures->remembered(), {}, {}, {}, {}, {}, {}};
  std::vector<StampedBundle> remembered;
  for (const ScanFailures::Failure& known : scan.remembered) remembered.push_back(known.bundle);
  while (true) {
    scan.bundle.reset();
    scan.offered.clear();
    scan.call.clear();
    const std::string request = write_scan_request(ScanRequest{host.folders, scan.handled, remembered});
    FrameSink sink = [&scan](Frame&& f) { take_scan_frame(scan, std::move(f)); };
    const ChildRun run = co_await run_host(host, "scan", request, std::move(sink), still_wanted);
    if (run.end == ChildRun::End::abandoned) {
      remember_if_held(scan, host);
      break;
    }
    if (run.end == ChildRun::End::answered) break;
    if (run.end == ChildRun::End::not_started) {
      log::get("sorvani_daemon::integrations::clap_host")
          ->warn("clap_host: the plug-in host could not be started: {}", run.start_error);
      break;
    }
    // Ended inside a bundle: that bundle is passed over, the rest scanned
    // in a new child. Ended anywhere else: what was found stands.
    if (!scan.bundle) {
      log::get("sorvani_daemon::integrations::clap_host")
          ->warn("clap_host: the scan {}", what_happened(run, host, scan.call));
      break;
    }
    // Remembered, so that the scans after this one pass it over at once
    // until its file changes.
    const std::string what = what_happened(run, host, scan.call);
    log_unloadable_bundle(scan.bundle->path, what);
    scan.handled.push_back(scan.bundle->path);
    scan.failed.push_back(FailedBundle{scan.bundle->path, what});
    scan.failures.remember(*scan.bundle, what);
  }
  co_return ClapScan{std::move(scan.found), std::move(scan.failed)};
}

awaitable<std::optional<Result<std::vector<float>>>> render_apart(
    const ClapHostState& host, std::vector<ClapPlugin> plugins, std::vector<keltra::KeltraStage> stages,
    std::uint64_t frames, std::uint32_t sample_rate, StillWanted still_wanted) {
  RenderProgress render;
  try {
    render.samples.reserve(static_cast<std::size_t>(frames) * 2);
  } catch (const std::exception&) {
    // The child says so, in the stage's words, before any sample comes.
  }
  const std::string request = write_render_request(RenderJob{std::move(plugins), std::move(stages), frames, sample_rate});
  FrameSink sink = [&render](Frame&& f) { take_render_frame(render, std::move(f)); };
  const ChildRun run = co_await run_host(host, "render", request, std::move(sink), still_wanted);
  if (run.end == ChildRun::End::abandoned) co_return std::nullopt;
  if (run.end != ChildRun::End::answered) co_return Result<std::vector<float>>(render_ended(run, host, render));
  if (render.failure) co_return Result<std::vector<float>>(std::move(*render.failure));
  if (render.unreadable || render.samples.size() != frames * 2)
    co_return Result<std::vector<float>>(fail("the plug-in host's answer was not the render asked for"));
  if (std::optional<std::string> failure = sample_fault_in_output(render, sample_rate))
    co_return Result<std::vector<float>>(fail(std::move(*failure)));
  co_return Result<std::vector<float>>(std::move(render.samples));
}

}  // namespace sorvani::clap_host
