#pragma once
// Rendering a keltra construct through the CLAP plug-ins bound to its
// stages. Every stage's plug-in is loaded, instantiated, activated and run
// over the whole length from silence; only the last stage's audio is
// returned. The plug-ins run in the calling process, on the calling thread,
// one instance at a time: the studio calls this only through the plug-in
// host program (host_child.h), never in its own process.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "integrations/clap_host/abi.h"
#include "integrations/clap_host/plugins.h"
#include "lang/keltra/program.h"

namespace sorvani::clap_host {

// Frames per process call, and what every instance is activated for.
inline constexpr std::uint32_t kBlockFrames = 4096;
// The highest sample rate a render is made at.
inline constexpr std::uint32_t kLargestSampleRate = 384000;
// The longest render, in seconds at its own rate.
inline constexpr std::uint64_t kLongestRenderSeconds = 3600;

// The event that sets parameter 0 to a stage's gain at the first frame of
// its first block: the core space, no cookie, every note field -1.
clap_event_param_value_t parameter_value_event(double value);

// Why a render of that size is refused, or none: a rate of 0 or above
// 384000 Hz, or more frames than an hour at the rate. Checked before
// anything is loaded or allocated.
std::optional<std::string> render_size_refusal(std::uint64_t frames, std::uint32_t sample_rate);

// Why a stage's parameter cannot be sent to its plug-in, or none: a value
// that is not a finite number ("stage <name>: parameter gain must be a
// finite number, not inf"), which a plug-in would take as it comes.
std::optional<std::string> stage_parameter_refusal(const std::vector<keltra::KeltraStage>& stages);

// The last stage's samples, stereo interleaved, exactly frames x 2 of them,
// or the producer's message: "construct has no stages", "stage <name> has
// no clap binding", "plugin <id> not found for stage <name>", or
// "stage <name>: " and what the plug-in host met. Scans `folders` once.
// Blocks for the whole render. A size or a parameter refused above fails
// with the kind bad_request, before anything is loaded.
Result<std::vector<float>> render_construct_with_clap(const std::vector<std::filesystem::path>& folders,
                                                      const std::vector<keltra::KeltraStage>& stages,
                                                      std::uint64_t frames, std::uint32_t sample_rate);

// The same over plug-ins already scanned: each stage's plug-in is the first
// of `plugins` with its id.
Result<std::vector<float>> render_construct_with_plugins(const std::vector<ClapPlugin>& plugins,
                                                         const std::vector<keltra::KeltraStage>& stages,
                                                         std::uint64_t frames, std::uint32_t sample_rate);

}  // namespace sorvani::clap_host
