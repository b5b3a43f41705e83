#pragma once
// Scans and renders run in the plug-in host program (host_program.h), a
// child of the studio with a time limit of its own (ClapHostState), so
// that a plug-in that hangs or crashes takes neither a thread of the
// studio nor the studio with it. The studio waits for the child's answers
// without holding any thread; the child is killed, with everything it
// started, when its limit passes or when the one it works for has left.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "integrations/clap_host/clap_host_state.h"
#include "integrations/clap_host/plugins.h"
#include "lang/keltra/program.h"

namespace sorvani::clap_host {

// Asked while a child works: whether the one it works for still waits.
// Empty: wanted until the limit.
using StillWanted = std::function<bool()>;

// The scan of the state's folders, as scan_clap_plugins gives it. A
// bundle whose loading times out or kills the child is logged like one
// that does not load ("clap_host: cannot load <path>: timed out after N s
// in init()"), and the scan goes on past it in a new child. Such a bundle
// is remembered in the state: later scans pass it over at once while its
// file keeps its size and modification time. The bundles passed over come
// with what happened. When the one it works for leaves, what was found so
// far; a bundle that had held the scan past the state's `held_when_left`
// then is remembered as one that hung ("held the scan past 30 s in
// init(), until its caller left").
boost::asio::awaitable<ClapScan> scan_plugins_apart(const ClapHostState& host, StillWanted still_wanted = {});

// The loudest sample a plug-in render may give: +60 dBFS, the ceiling of
// every render of the studio's (render::kLoudestRenderSample, held equal
// where the render route measures the samples).
inline constexpr float kLoudestPluginSample = 1000.0f;

// render_construct_with_plugins in a child: its samples, bit for bit, or
// its failure (a refused size or parameter keeps the kind bad_request). A
// child ended in a plug-in fails with the stage, the plug-in and what
// happened: "stage <name>: plugin <id> timed out after N s in process()",
// "... crashed (SIGSEGV) in init()". Samples that are not numbers, or past
// kLoudestPluginSample, fail it as every render's do ("stage <name>: plugin
// <id> went past +60 dBFS (samples no file can mean) at 0.021 s: lower its
// gain or use another plug-in"). None when the one it works for left.
boost::asio::awaitable<std::optional<Result<std::vector<float>>>> render_apart(
    const ClapHostState& host, std::vector<ClapPlugin> plugins, std::vector<keltra::KeltraStage> stages,
    std::uint64_t frames, std::uint32_t sample_rate, StillWanted still_wanted = {});

}  // namespace sorvani::clap_host
