#pragma once
// The part of the CLAP plug-in ABI the studio uses, declared from the
// published standard: the entry a bundle exports, the plug-in factory and
// its descriptors, the host record and the plug-in record, the process
// call with its audio buffers and event lists, the parameter-value event,
// and the host side of "clap.params". Layouts are the standard's on 64-bit
// Linux; the checks at the end hold them to it, so a stray member or a
// changed type stops the build instead of corrupting a plug-in's view.
//
// Plain C layouts only (no containers, no virtuals): the test plug-ins in
// tools/ are built from this same header.

#include <cstddef>
#include <cstdint>

namespace sorvani::clap_host {

struct clap_version_t {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t revision;
};

// The version this host declares to plug-ins.
inline constexpr clap_version_t kHostClapVersion{1, 2, 2};

// The standard's rule: every 1.x plug-in can be hosted; 0.x were drafts.
constexpr bool clap_version_is_compatible(clap_version_t version) { return version.major >= 1; }

inline constexpr const char* kPluginFactoryId = "clap.plugin-factory";
inline constexpr const char* kParamsExtensionId = "clap.params";

using clap_id = std::uint32_t;
inline constexpr clap_id kInvalidClapId = UINT32_MAX;

struct clap_plugin_descriptor_t {
  clap_version_t clap_version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;
};

struct clap_host_t {
  clap_version_t clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void* (*get_extension)(const clap_host_t* host, const char* extension_id);
  void (*request_restart)(const clap_host_t* host);
  void (*request_process)(const clap_host_t* host);
  void (*request_callback)(const clap_host_t* host);
};

struct clap_event_header_t {
  std::uint32_t size;  // of the whole event, header included
  std::uint32_t time;  // frame within the block
  std::uint16_t space_id;
  std::uint16_t type;
  std::uint32_t flags;
};

inline constexpr std::uint16_t kCoreEventSpaceId = 0;
inline constexpr std::uint16_t kEventParamValue = 5;

struct clap_event_param_value_t {
  clap_event_header_t header;
  clap_id param_id;
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

struct clap_input_events_t {
  void* ctx;
  std::uint32_t (*size)(const clap_input_events_t* list);
  const clap_event_header_t* (*get)(const clap_input_events_t* list, std::uint32_t index);
};

struct clap_output_events_t {
  void* ctx;
  bool (*try_push)(const clap_output_events_t* list, const clap_event_header_t* event);
};

struct clap_audio_buffer_t {
  float** data32;
  double** data64;
  std::uint32_t channel_count;
  std::uint32_t latency;
  std::uint64_t constant_mask;
};

struct clap_event_transport_t;  // never sent: offline renders have no transport

struct clap_process_t {
  std::int64_t steady_time;  // -1: not known
  std::uint32_t frames_count;
  const clap_event_transport_t* transport;
  const clap_audio_buffer_t* audio_inputs;
  clap_audio_buffer_t* audio_outputs;
  std::uint32_t audio_inputs_count;
  std::uint32_t audio_outputs_count;
  const clap_input_events_t* in_events;
  const clap_output_events_t* out_events;
};

using clap_process_status = std::int32_t;
inline constexpr clap_process_status kProcessError = 0;
inline constexpr clap_process_status kProcessContinue = 1;
inline constexpr clap_process_status kProcessContinueIfNotQuiet = 2;
inline constexpr clap_process_status kProcessTail = 3;
inline constexpr clap_process_status kProcessSleep = 4;

struct clap_plugin_t {
  const clap_plugin_descriptor_t* desc;
  void* plugin_data;
  bool (*init)(const clap_plugin_t* plugin);
  void (*destroy)(const clap_plugin_t* plugin);
  bool (*activate)(const clap_plugin_t* plugin, double sample_rate, std::uint32_t min_frames_count,
                   std::uint32_t max_frames_count);
  void (*deactivate)(const clap_plugin_t* plugin);
  bool (*start_processing)(const clap_plugin_t* plugin);
  void (*stop_processing)(const clap_plugin_t* plugin);
  void (*reset)(const clap_plugin_t* plugin);
  clap_process_status (*process)(const clap_plugin_t* plugin, const clap_process_t* process);
  const void* (*get_extension)(const clap_plugin_t* plugin, const char* id);
  void (*on_main_thread)(const clap_plugin_t* plugin);
};

struct clap_plugin_factory_t {
  std::uint32_t (*get_plugin_count)(const clap_plugin_factory_t* factory);
  const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const clap_plugin_factory_t* factory,
                                                           std::uint32_t index);
  const clap_plugin_t* (*create_plugin)(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                        const char* plugin_id);
};

// The symbol a bundle exports under the name "clap_entry".
struct clap_plugin_entry_t {
  clap_version_t clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  const void* (*get_factory)(const char* factory_id);
};

using clap_param_rescan_flags = std::uint32_t;
using clap_param_clear_flags = std::uint32_t;

struct clap_host_params_t {
  void (*rescan)(const clap_host_t* host, clap_param_rescan_flags flags);
  void (*clear)(const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
  void (*request_flush)(const clap_host_t* host);
};

// The standard's layouts on LP64.
static_assert(sizeof(void*) == 8, "the layouts below are those of 64-bit targets");
static_assert(sizeof(clap_version_t) == 12);
static_assert(sizeof(clap_plugin_entry_t) == 40);
static_assert(offsetof(clap_plugin_entry_t, init) == 16);
static_assert(offsetof(clap_plugin_entry_t, deinit) == 24);
static_assert(offsetof(clap_plugin_entry_t, get_factory) == 32);
static_assert(sizeof(clap_plugin_factory_t) == 24);
static_assert(offsetof(clap_plugin_factory_t, create_plugin) == 16);
static_assert(sizeof(clap_plugin_descriptor_t) == 88);
static_assert(offsetof(clap_plugin_descriptor_t, id) == 16);
static_assert(offsetof(clap_plugin_descriptor_t, name) == 24);
static_assert(offsetof(clap_plugin_descriptor_t, features) == 80);
static_assert(sizeof(clap_host_t) == 88);
static_assert(offsetof(clap_host_t, host_data) == 16);
static_assert(offsetof(clap_host_t, name) == 24);
static_assert(offsetof(clap_host_t, version) == 48);
static_assert(offsetof(clap_host_t, get_extension) == 56);
static_assert(offsetof(clap_host_t, request_callback) == 80);
static_assert(sizeof(clap_plugin_t) == 96);
static_assert(offsetof(clap_plugin_t, init) == 16);
static_assert(offsetof(clap_plugin_t, activate) == 32);
static_assert(offsetof(clap_plugin_t, start_processing) == 48);
static_assert(offsetof(clap_plugin_t, process) == 72);
static_assert(offsetof(clap_plugin_t, on_main_thread) == 88);
static_assert(sizeof(clap_host_params_t) == 24);
static_assert(sizeof(clap_process_t) == 64);
static_assert(offsetof(clap_process_t, frames_count) == 8);
static_assert(offsetof(clap_process_t, transport) == 16);
static_assert(offsetof(clap_process_t, audio_inputs) == 24);
static_assert(offsetof(clap_process_t, audio_outputs) == 32);
static_assert(offsetof(clap_process_t, audio_inputs_count) == 40);
static_assert(offsetof(clap_process_t, audio_outputs_count) == 44);
static_assert(offsetof(clap_process_t, in_events) == 48);
static_assert(offsetof(clap_process_t, out_events) == 56);
static_assert(sizeof(clap_audio_buffer_t) == 32);
static_assert(offsetof(clap_audio_buffer_t, channel_count) == 16);
static_assert(offsetof(clap_audio_buffer_t, latency) == 20);
static_assert(offsetof(clap_audio_buffer_t, constant_mask) == 24);
static_assert(sizeof(clap_input_events_t) == 24);
static_assert(sizeof(clap_output_events_t) == 16);
static_assert(sizeof(clap_event_header_t) == 16);
static_assert(offsetof(clap_event_header_t, time) == 4);
static_assert(offsetof(clap_event_header_t, space_id) == 8);
static_assert(offsetof(clap_event_header_t, type) == 10);
static_assert(offsetof(clap_event_header_t, flags) == 12);
static_assert(sizeof(clap_event_param_value_t) == 56);
static_assert(offsetof(clap_event_param_value_t, param_id) == 16);
static_assert(offsetof(clap_event_param_value_t, cookie) == 24);
static_assert(offsetof(clap_event_param_value_t, note_id) == 32);
static_assert(offsetof(clap_event_param_value_t, port_index) == 36);
static_assert(offsetof(clap_event_param_value_t, channel) == 38);
static_assert(offsetof(clap_event_param_value_t, key) == 40);
static_assert(offsetof(clap_event_param_value_t, value) == 48);

}  // namespace sorvani::clap_host
