// Test CLAP bundles for the studio's plug-in host, built from the host's
// own ABI declarations. One source, several bundles: the full one offers
// the plug-ins below; the others differ only in their entry, to give the
// loader's failures (SORVANI_TEST_CLAP_ENTRY picks which).
//
// The plug-ins (ids "sorvani.test.<kind>"):
//   ramp        left = level * ((t mod 100) + 1) / 128, right = -left, t the
//               frame since processing started, level parameter 0 (default
//               1.0); refuses (error status) anything the host must never
//               send: a malformed parameter event, an event after the first
//               block, a block over 4096 frames, input that is not silence,
//               a transport, a steady time, 64-bit buffers. Its init fails
//               unless the host offers "clap.params" and not "clap.log".
//   nameless    a descriptor with a null name (the scan skips it)
//   sleepy      the ramp, answering sleep; a process call after that is an
//               error
//   blocks      left = the block's frame count, right = the block's number,
//               each over 8192 (exact in a float, and a level a render may
//               give)
//   failing     answers the error status
//   init-fails  its init returns false
//   no-start    its start_processing returns false
//   host-errors calls the host as it must not (a clear of the invalid
//               parameter id, a callback without its host) when activated,
//               then outputs silence
//   copy        copies its input to its output (the benchmark's plug-in)

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "integrations/clap_host/abi.h"
#include "test_bundle.h"

#ifndef SORVANI_TEST_CLAP_ENTRY
#define SORVANI_TEST_CLAP_ENTRY 0
#endif

using namespace sorvani::clap_host;

namespace {

enum class Kind { ramp, nameless, sleepy, blocks, failing, init_fails, no_start, host_errors, copy };

using Described = test_bundle::Described<Kind>;
using test_bundle::describe;

const Described kPlugins[] = {
    {Kind::ramp, describe("sorvani.test.ramp", "Test Ramp")},
    {Kind::nameless, describe("sorvani.test.nameless", nullptr)},
    {Kind::sleepy, describe("sorvani.test.sleepy", "Test Sleepy")},
    {Kind::blocks, describe("sorvani.test.blocks", "Test Blocks")},
    {Kind::failing, describe("sorvani.test.failing", "Test Failing")},
    {Kind::init_fails, describe("sorvani.test.init-fails", "Test Init Fails")},
    {Kind::no_start, describe("sorvani.test.no-start", "Test No Start")},
    {Kind::host_errors, describe("sorvani.test.host-errors", "Test Host Errors")},
    {Kind::copy, describe("sorvani.test.copy", "Test Copy")},
};
constexpr std::uint32_t kPluginCount = sizeof(kPlugins) / sizeof(kPlugins[0]);

struct Instance {
  clap_plugin_t plugin;
  Kind kind;
  const clap_host_t* host;
  double level = 1.0;
  std::uint64_t frame = 0;  // since processing started
  std::uint64_t blocks = 0;
  bool slept = false;
};

Instance& self(const clap_plugin_t* plugin) { return *static_cast<Instance*>(plugin->plugin_data); }

bool plugin_init(const clap_plugin_t* plugin) {
  Instance& me = self(plugin);
  if (me.kind == Kind::init_fails) return false;
  if (me.kind == Kind::ramp) {
    return me.host->get_extension(me.host, "clap.params") != nullptr &&
           me.host->get_extension(me.host, "clap.log") == nullptr;
  }
  return true;
}

void plugin_destroy(const clap_plugin_t* plugin) { delete &self(plugin); }

bool plugin_activate(const clap_plugin_t* plugin, double, std::uint32_t min_frames, std::uint32_t max_frames) {
  Instance& me = self(plugin);
  if (me.kind == Kind::host_errors) {
    const auto* params = static_cast<const clap_host_params_t*>(me.host->get_extension(me.host, "clap.params"));
    if (params) params->clear(me.host, kInvalidClapId, 0);
    me.host->request_callback(nullptr);
  }
  return min_frames == 1 && max_frames == 4096;
}

void plugin_deactivate(const clap_plugin_t*) {}

bool plugin_start(const clap_plugin_t* plugin) {
  Instance& me = self(plugin);
  me.frame = 0;
  me.blocks = 0;
  return me.kind != Kind::no_start;
}

void plugin_stop(const clap_plugin_t*) {}
void plugin_reset(const clap_plugin_t*) {}

bool proper_gain_event(const clap_event_header_t* header) {
  if (header->size != sizeof(clap_event_param_value_t) || header->time != 0 ||
      header->space_id != kCoreEventSpaceId || header->type != kEventParamValue || header->flags != 0)
    return false;
  const auto* event = reinterpret_cast<const clap_event_param_value_t*>(header);
  return event->param_id == 0 && event->cookie == nullptr && event->note_id == -1 &&
         event->port_index == -1 && event->channel == -1 && event->key == -1;
}

// What the host must send every block: stereo float buffers of silence in,
// no transport, no steady time, at most 4096 frames.
bool proper_block(const clap_process_t* process) {
  if (process->steady_time != -1 || process->transport || process->frames_count > 4096) return false;
  if (process->audio_inputs_count != 1 || process->audio_outputs_count != 1) return false;
  const clap_audio_buffer_t& in = process->audio_inputs[0];
  const clap_audio_buffer_t& out = process->audio_outputs[0];
  if (in.channel_count != 2 || out.channel_count != 2 || in.data64 || out.data64) return false;
  if (in.latency != 0 || out.latency != 0 || in.constant_mask != 1 || out.constant_mask != 0) return false;
  for (std::uint32_t c = 0; c < 2; ++c)
    for (std::uint32_t i = 0; i < process->frames_count; ++i)
      if (in.data32[c][i] != 0.0f) return false;
  return true;
}

// Takes the block's events: in the first block at most the one gain event,
// later none.
bool take_events(Instance& me, const clap_process_t* process) {
  const std::uint32_t count = process->in_events->size(process->in_events);
  if (count == 0) return true;
  if (me.blocks != 0 || count != 1) return false;
  const clap_event_header_t* header = process->in_events->get(process->in_events, 0);
  if (!header || !proper_gain_event(header)) return false;
  me.level = reinterpret_cast<const clap_event_param_value_t*>(header)->value;
  return true;
}

void write_ramp(Instance& me, const clap_process_t* process) {
  float* left = process->audio_outputs[0].data32[0];
  float* right = process->audio_outputs[0].data32[1];
  for (std::uint32_t i = 0; i < process->frames_count; ++i) {
    const double value = me.level * static_cast<double>((me.frame + i) % 100 + 1) / 128.0;
    left[i] = static_cast<float>(value);
    right[i] = static_cast<float>(-value);
  }
}

clap_process_status plugin_process(const clap_plugin_t* plugin, const clap_process_t* process) {
  Instance& me = self(plugin);
  const std::uint32_t n = process->frames_count;
  clap_process_status status = kProcessContinue;
  switch (me.kind) {
    case Kind::ramp:
      if (!proper_block(process) || !take_events(me, process)) return kProcessError;
      write_ramp(me, process);
      break;
    case Kind::sleepy:
      if (me.slept) return kProcessError;
      write_ramp(me, process);
      me.slept = true;
      status = kProcessSleep;
      break;
    case Kind::blocks:
      for (std::uint32_t i = 0; i < n; ++i) {
        process->audio_outputs[0].data32[0][i] = static_cast<float>(n) / 8192.0f;
        process->audio_outputs[0].data32[1][i] = static_cast<float>(me.blocks) / 8192.0f;
      }
      break;
    case Kind::failing:
      return kProcessError;
    case Kind::copy:
      for (std::uint32_t c = 0; c < 2; ++c)
        std::memcpy(process->audio_outputs[0].data32[c], process->audio_inputs[0].data32[c], n * sizeof(float));
      break;
    default:
      break;
  }
  me.frame += n;
  ++me.blocks;
  return status;
}

const void* plugin_extension(const clap_plugin_t*, const char*) { return nullptr; }
void plugin_on_main_thread(const clap_plugin_t*) {}

std::uint32_t factory_count(const clap_plugin_factory_t*) { return kPluginCount; }

const clap_plugin_descriptor_t* factory_descriptor(const clap_plugin_factory_t*, std::uint32_t index) {
  return index < kPluginCount ? &kPlugins[index].descriptor : nullptr;
}

const clap_plugin_t* factory_create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
  for (const Described& described : kPlugins) {
    if (std::strcmp(described.descriptor.id, id) != 0) continue;
    auto* instance = new (std::nothrow) Instance{};
    if (!instance) return nullptr;
    instance->kind = described.kind;
    instance->host = host;
    instance->plugin = {&described.descriptor, instance,       plugin_init,  plugin_destroy,
                        plugin_activate,       plugin_deactivate, plugin_start, plugin_stop,
                        plugin_reset,          plugin_process, plugin_extension, plugin_on_main_thread};
    return &instance->plugin;
  }
  return nullptr;
}

const clap_plugin_factory_t kFactory{factory_count, factory_descriptor, factory_create};

bool entry_init(const char*) { return SORVANI_TEST_CLAP_ENTRY != 2; }
void entry_deinit() {}
const void* entry_factory(const char* id) {
  if (SORVANI_TEST_CLAP_ENTRY == 4) return nullptr;
  return std::strcmp(id, kPluginFactoryId) == 0 ? &kFactory : nullptr;
}

// 1: a draft version of the standard, which no host loads.
constexpr clap_version_t kEntryVersion = SORVANI_TEST_CLAP_ENTRY == 1 ? clap_version_t{0, 19, 0} : kHostClapVersion;

}  // namespace

// 0: the full bundle; 1: a draft version; 2: an entry whose init fails;
// 3: no "clap_entry" at all; 4: no plug-in factory.
#if SORVANI_TEST_CLAP_ENTRY == 3
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t not_the_clap_entry{
    kEntryVersion, entry_init, entry_deinit, entry_factory};
#else
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry{
    kEntryVersion, entry_init, entry_deinit, entry_factory};
#endif
