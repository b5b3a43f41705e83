#include "integrations/clap_host/render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "integrations/clap_host/abi.h"
#include "integrations/clap_host/call_watch.h"
#include "integrations/clap_host/entry.h"
#include "integrations/clap_host/plugins.h"

namespace sorvani::clap_host {
namespace {

// ---- the host side every instance sees

// The host offers no "clap.log", so what it cannot serve goes to standard
// error, one whole line per report (one write, so concurrent renders do
// not interleave), and the call is ignored.
void host_error(std::string_view message) {
  std::string line = "[CLAP_HOST_ERROR] ";
  line += message;
  line += '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

bool host_present(const clap_host_t* host) {
  if (host) return true;
  host_error("Plugin called a host function with a null host");
  return false;
}

void params_rescan(const clap_host_t* host, clap_param_rescan_flags) { host_present(host); }
void params_clear(const clap_host_t* host, clap_id param_id, clap_param_clear_flags) {
  if (host_present(host) && param_id == kInvalidClapId) host_error("Invalid param_id");
}
void params_request_flush(const clap_host_t* host) { host_present(host); }

constexpr clap_host_params_t kHostParams{params_rescan, params_clear, params_request_flush};

const void* host_get_extension(const clap_host_t* host, const char* extension_id) {
  if (!host_present(host) || !extension_id) return nullptr;
  if (std::strcmp(extension_id, kParamsExtensionId) == 0) return &kHostParams;
  return nullptr;
}
void host_request(const clap_host_t* host) { host_present(host); }

constexpr clap_host_t kHost{kHostClapVersion, nullptr, "sorvani", "sorvani",
                            "https://sorvani.studio", "0.1.0", host_get_extension,
                            host_request, host_request, host_request};

// ---- event lists

struct InputEvents {
  clap_input_events_t list;
  const clap_event_header_t* event = nullptr;  // the one event of this block, if any
};

std::uint32_t input_size(const clap_input_events_t* list) {
  return static_cast<const InputEvents*>(list->ctx)->event ? 1 : 0;
}
const clap_event_header_t* input_get(const clap_input_events_t* list, std::uint32_t index) {
  const auto* events = static_cast<const InputEvents*>(list->ctx);
  return index == 0 ? events->event : nullptr;
}
// Whatever a plug-in sends back is taken and dropped with the block.
bool output_push(const clap_output_events_t*, const clap_event_header_t*) { return true; }

bool accepted_status(clap_process_status status) {
  return status == kProcessContinue || status == kProcessContinueIfNotQuiet ||
         status == kProcessTail || status == kProcessSleep;
}

// ---- one stage

// One instance from creation to destruction; whatever steps were taken are
// undone in reverse when it goes, however the stage ended.
class Instance {
 public:
  explicit Instance(const clap_plugin_t* plugin) : plugin_(plugin) {}
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() {
    if (started_ && plugin_->stop_processing) {
      watch_call("stop_processing()");
      plugin_->stop_processing(plugin_);
    }
    if (active_ && plugin_->deactivate) {
      watch_call("deactivate()");
      plugin_->deactivate(plugin_);
    }
    if (plugin_->destroy) {
      watch_call("destroy()");
      plugin_->destroy(plugin_);
    }
  }
  const clap_plugin_t* plugin() const { return plugin_; }
  void activated() { active_ = true; }
  void started() { started_ = true; }

 private:
  const clap_plugin_t* plugin_;
  bool active_ = false;
  bool started_ = false;
};

// The instantiation's failures, in the host library's words.
Result<const clap_plugin_t*> create_instance(const LoadedEntry& entry, const std::string& id) {
  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry.factory(kPluginFactoryId));
  if (!factory) return fail("No plugin factory was provided");
  if (!factory->create_plugin) return fail("Plugin Factory's create_plugin function is null");
  watch_call("create_plugin()");
  const clap_plugin_t* plugin = factory->create_plugin(factory, &kHost, id.c_str());
  if (!plugin) return fail("Specified plugin was not found");
  if (plugin->init) watch_call("init()");
  if (plugin->init && !plugin->init(plugin)) {
    if (plugin->destroy) {
      watch_call("destroy()");
      plugin->destroy(plugin);
    }
    return fail("Could not instantiate");
  }
  return plugin;
}

struct StageRun {
  const std::string& name;
  std::optional<double> gain;
  std::uint64_t frames;
  std::uint32_t sample_rate;
  // Only the last stage's audio reaches the caller: the stages before it
  // are run over the whole length all the same, but what they give is
  // dropped block by block instead of being kept and thrown away whole.
  bool kept;
};

Error stage_failure(const StageRun& run, std::string_view what, std::string_view text) {
  return fail("stage " + run.name + ": " + std::string(what) + std::string(text));
}

// The blocks of one started instance, appended to `out` (empty, with room
// for frames x 2 samples) when the stage is kept. Each block is grown into
// while it is small enough to stay in cache, so the long list is written
// once, not zeroed first and written again.
Status process_blocks(const StageRun& run, const clap_plugin_t* plugin, std::vector<float>& out) {
  std::vector<float> input(2 * kBlockFrames), output(2 * kBlockFrames);
  float* input_channels[2] = {input.data(), input.data() + kBlockFrames};
  float* output_channels[2] = {output.data(), output.data() + kBlockFrames};
  const clap_audio_buffer_t audio_in{input_channels, nullptr, 2, 0, 1};
  clap_audio_buffer_t audio_out{output_channels, nullptr, 2, 0, 0};
  const clap_event_param_value_t gain = run.gain ? parameter_value_event(*run.gain) : clap_event_param_value_t{};
  InputEvents in_events{{nullptr, input_size, input_get}, run.gain ? &gain.header : nullptr};
  in_events.list.ctx = &in_events;
  const clap_output_events_t out_events{nullptr, output_push};

  std::uint64_t remaining = run.frames;
  while (remaining > 0) {
    if (!plugin->process) return stage_failure(run, "plugin instantiation failed: ", "Plugin's process function is null");
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kBlockFrames));
    // The input is silence every block, never the stage before's output.
    std::fill(input.begin(), input.end(), 0.0f);
    std::fill(output.begin(), output.end(), 0.0f);
    const clap_process_t process{-1, n, nullptr, &audio_in, &audio_out, 1, 1, &in_events.list, &out_events};
    watch_call("process()");
    const clap_process_status status = plugin->process(plugin, &process);
    in_events.event = nullptr;  // the gain rides on the first block only
    if (!accepted_status(status)) return stage_failure(run, "plugin instantiation failed: ", "Could not process");
    if (!run.kept) {
      if (status == kProcessSleep) break;
      remaining -= n;
      continue;
    }
    const float* left = output.data();
    const float* right = output.data() + kBlockFrames;
    const std::size_t at = out.size();
    out.resize(at + 2 * static_cast<std::size_t>(n));  // within the room made: no reallocation
    float* next = out.data() + at;
    for (std::uint32_t frame = 0; frame < n; ++frame) {
      next[2 * frame] = left[frame];
      next[2 * frame + 1] = right[frame];
    }
    // A sleeping plug-in would only give silence: the rest is zeros.
    if (status == kProcessSleep) {
      out.resize(static_cast<std::size_t>(run.frames) * 2);
      break;
    }
    remaining -= n;
  }
  return ok_status();
}

// Renders the stage, into `samples` when it is the kept one.
Status render_stage(const StageRun& run, const ClapPlugin& plugin, std::vector<float>& samples) {
  Result<LoadedEntry> entry = load_entry(plugin.path);
  if (!entry) return stage_failure(run, "plugin entry could not be loaded: ", entry.error().one_line());
  if (plugin.id.find('\0') != std::string::npos)
    return fail("stage " + run.name + ": plugin has no id \"" + plugin.id + "\" in bundle " + plugin.path.string());
  Result<const clap_plugin_t*> created = create_instance(entry.value(), plugin.id);
  if (!created) return stage_failure(run, "plugin instantiation failed: ", created.error().one_line());
  Instance instance(created.value());
  const clap_plugin_t* p = instance.plugin();
  if (!p->activate) return stage_failure(run, "plugin instantiation failed: ", "Plugin's activate function is null");
  watch_call("activate()");
  if (!p->activate(p, static_cast<double>(run.sample_rate), 1, kBlockFrames))
    return stage_failure(run, "plugin instantiation failed: ", "Unable to activate");
  instance.activated();
  if (p->start_processing) watch_call("start_processing()");
  if (p->start_processing && !p->start_processing(p))
    return stage_failure(run, "plugin failed to start processing: ", "Failed to start plugin processing");
  instance.started();

  if (!run.kept) return process_blocks(run, p, samples);
  try {
    samples.reserve(static_cast<std::size_t>(run.frames) * 2);
  } catch (const std::exception&) {
    return stage_failure(run, "", "not enough memory for " + std::to_string(run.frames) + " frames");
  }
  return process_blocks(run, p, samples);
}

const ClapPlugin* find_plugin(const std::vector<ClapPlugin>& plugins, const std::string& id) {
  for (const ClapPlugin& plugin : plugins)
    if (plugin.id == id) return &plugin;
  return nullptr;
}

}  // namespace

clap_event_param_value_t parameter_value_event(double value) {
  clap_event_param_value_t event;
  std::memset(&event, 0, sizeof event);  // the padding too: plug-ins may copy the bytes whole
  event.header = {sizeof(clap_event_param_value_t), 0, kCoreEventSpaceId, kEventParamValue, 0};
  event.param_id = 0;
  event.cookie = nullptr;
  event.note_id = -1;
  event.port_index = -1;
  event.channel = -1;
  event.key = -1;
  event.value = value;  // as written: the plug-in knows what its parameter means
  return event;
}

std::optional<std::string> render_size_refusal(std::uint64_t frames, std::uint32_t sample_rate) {
  if (sample_rate == 0 || sample_rate > kLargestSampleRate)
    return "a sample rate is 1 to " + std::to_string(kLargestSampleRate) + " Hz, not " +
           std::to_string(sample_rate);
  const std::uint64_t longest = kLongestRenderSeconds * sample_rate;
  if (frames > longest)
    return "a render is at most an hour: " + std::to_string(longest) + " frames at " +
           std::to_string(sample_rate) + " Hz, not " + std::to_string(frames);
  return std::nullopt;
}

std::optional<std::string> stage_parameter_refusal(const std::vector<keltra::KeltraStage>& stages) {
  for (const keltra::KeltraStage& stage : stages) {
    if (!stage.gain || std::isfinite(*stage.gain)) continue;
    const std::string value = std::isnan(*stage.gain) ? "NaN" : *stage.gain > 0 ? "inf" : "-inf";
    return "stage " + stage.name + ": parameter gain must be a finite number, not " + value;
  }
  return std::nullopt;
}

Result<std::vector<float>> render_construct_with_clap(const std::vector<std::filesystem::path>& folders,
                                                      const std::vector<keltra::KeltraStage>& stages,
                                                      std::uint64_t frames, std::uint32_t sample_rate) {
  if (auto refusal = render_size_refusal(frames, sample_rate)) return fail(ErrorKind::bad_request, std::move(*refusal));
  if (auto refusal = stage_parameter_refusal(stages)) return fail(ErrorKind::bad_request, std::move(*refusal));
  return render_construct_with_plugins(scan_clap_plugins(folders), stages, frames, sample_rate);
}

Result<std::vector<float>> render_construct_with_plugins(const std::vector<ClapPlugin>& plugins,
                                                         const std::vector<keltra::KeltraStage>& stages,
                                                         std::uint64_t frames, std::uint32_t sample_rate) {
  if (auto refusal = render_size_refusal(frames, sample_rate)) return fail(ErrorKind::bad_request, std::move(*refusal));
  if (auto refusal = stage_parameter_refusal(stages)) return fail(ErrorKind::bad_request, std::move(*refusal));
  std::vector<float> result;
  for (std::size_t index = 0; index < stages.size(); ++index) {
    const keltra::KeltraStage& stage = stages[index];
    if (!stage.clap) return fail("stage " + stage.name + " has no clap binding");
    const ClapPlugin* plugin = find_plugin(plugins, *stage.clap);
    if (!plugin) return fail("plugin " + *stage.clap + " not found for stage " + stage.name);
    const bool kept = index + 1 == stages.size();
    watch_stage(stage.name, plugin->id);
    Status rendered = render_stage(StageRun{stage.name, stage.gain, frames, sample_rate, kept}, *plugin, result);
    if (!rendered) return std::move(rendered).error();
  }
  if (stages.empty()) return fail("construct has no stages");
  return result;
}

}  // namespace sorvani::clap_host
