// Test CLAP bundles that misbehave, for the studio's plug-in host program
// and its supervision, built from the host's own ABI declarations. One
// source, several bundles (SORVANI_TEST_CLAP_HOSTILE picks which):
//   1  sorvani-hostile.clap, offering:
//        sorvani.test.hangs        its process() never returns
//        sorvani.test.init-hangs   its init() never returns
//        sorvani.test.crashes      its process() writes through a null
//                                  pointer (SIGSEGV)
//   2  sorvani-entry-hangs.clap: its entry's init() never returns
//   3  sorvani-entry-crashes.clap: its entry's init() writes through a
//      null pointer
//   4  sorvani-misfits.clap, offering:
//        sorvani.test.nan          silence, then from the frame its level
//                                  parameter names (default 1) NaN on the
//                                  right channel
//        sorvani.test.descriptors  silence; in its first block it writes
//                                  what its process has open ("<fd>
//                                  <target>" a line) to a file named by
//                                  its process id in the folder
//                                  SORVANI_TEST_CLAP_REPORT_DIR names
// A plug-in or entry that hangs or crashes first makes a file named by its
// process id in the folder SORVANI_TEST_CLAP_HANG_DIR names (when set): a
// test's sign that it is hanging now (or was loaded), and which process to
// look for afterwards.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "integrations/clap_host/abi.h"
#include "test_bundle.h"

#ifndef SORVANI_TEST_CLAP_HOSTILE
#define SORVANI_TEST_CLAP_HOSTILE 1
#endif

using namespace sorvani::clap_host;

namespace {

enum class Kind { hangs, init_hangs, crashes, nan, descriptors };

using Described = test_bundle::Described<Kind>;
using test_bundle::describe;

#if SORVANI_TEST_CLAP_HOSTILE == 4
const Described kPlugins[] = {
    {Kind::nan, describe("sorvani.test.nan", "Test NaN")},
    {Kind::descriptors, describe("sorvani.test.descriptors", "Test Descriptors")},
};
#else
const Described kPlugins[] = {
    {Kind::hangs, describe("sorvani.test.hangs", "Test Hangs")},
    {Kind::init_hangs, describe("sorvani.test.init-hangs", "Test Init Hangs")},
    {Kind::crashes, describe("sorvani.test.crashes", "Test Crashes")},
};
#endif
constexpr std::uint32_t kPluginCount = sizeof(kPlugins) / sizeof(kPlugins[0]);

// The file `variable` names a folder for, named by this process; -1 when
// the variable is unset.
int marker_file(const char* variable) {
  const char* folder = std::getenv(variable);
  if (!folder) return -1;
  const std::string marker = std::string(folder) + "/" + std::to_string(::getpid());
  return ::open(marker.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
}

void mark() {
  const int fd = marker_file("SORVANI_TEST_CLAP_HANG_DIR");
  if (fd >= 0) ::close(fd);
}

[[noreturn]] void hang() {
  mark();
  while (true) ::pause();
}

void crash() {
  volatile float* nowhere = nullptr;
  *nowhere = 1.0f;
}

// Every descriptor open in this process but the listing's own, with what
// it stands for.
void report_descriptors() {
  std::string lines;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(listing)) continue;
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
      lines += std::string(entry->d_name) + " " + (length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?") + "\n";
    }
    ::closedir(listing);
  }
  const int report = marker_file("SORVANI_TEST_CLAP_REPORT_DIR");
  if (report < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(report, lines.data(), lines.size());
  ::close(report);
}

struct Instance {
  clap_plugin_t plugin;
  Kind kind;
  double level = 1.0;
  std::uint64_t frame = 0;
};

Instance& self(const clap_plugin_t* plugin) { return *static_cast<Instance*>(plugin->plugin_data); }

bool plugin_init(const clap_plugin_t* plugin) {
  if (self(plugin).kind == Kind::init_hangs) hang();
  return true;
}
void plugin_destroy(const clap_plugin_t* plugin) { delete &self(plugin); }
bool plugin_activate(const clap_plugin_t*, double, std::uint32_t, std::uint32_t) { return true; }
void plugin_deactivate(const clap_plugin_t*) {}
bool plugin_start(const clap_plugin_t*) { return true; }
void plugin_stop(const clap_plugin_t*) {}
void plugin_reset(const clap_plugin_t*) {}

// Silence, and NaN on the right from the frame the level names.
void write_nan(Instance& me, const clap_process_t* process) {
  if (me.frame == 0 && process->in_events->size(process->in_events) > 0) {
    const clap_event_header_t* header = process->in_events->get(process->in_events, 0);
    if (header && header->type == kEventParamValue)
      me.level = reinterpret_cast<const clap_event_param_value_t*>(header)->value;
  }
  float* left = process->audio_outputs[0].data32[0];
  float* right = process->audio_outputs[0].data32[1];
  for (std::uint32_t i = 0; i < process->frames_count; ++i) {
    left[i] = 0.0f;
    right[i] = static_cast<double>(me.frame + i) >= me.level ? std::nanf("") : 0.0f;
  }
}

clap_process_status plugin_process(const clap_plugin_t* plugin, const clap_process_t* process) {
  Instance& me = self(plugin);
  if (me.kind == Kind::hangs) hang();
  if (me.kind == Kind::crashes) crash();
  if (me.kind == Kind::nan) write_nan(me, process);
  if (me.kind == Kind::descriptors) {
    if (me.frame == 0) report_descriptors();
    for (std::uint32_t c = 0; c < 2; ++c)
      std::memset(process->audio_outputs[0].data32[c], 0, process->frames_count * sizeof(float));
  }
  me.frame += process->frames_count;
  return kProcessContinue;
}

const void* plugin_extension(const clap_plugin_t*, const char*) { return nullptr; }
void plugin_on_main_thread(const clap_plugin_t*) {}

std::uint32_t factory_count(const clap_plugin_factory_t*) { return kPluginCount; }

const clap_plugin_descriptor_t* factory_descriptor(const clap_plugin_factory_t*, std::uint32_t index) {
  return index < kPluginCount ? &kPlugins[index].descriptor : nullptr;
}

const clap_plugin_t* factory_create(const clap_plugin_factory_t*, const clap_host_t*, const char* id) {
  for (const Described& described : kPlugins) {
    if (std::strcmp(described.descriptor.id, id) != 0) continue;
    auto* instance = new (std::nothrow) Instance{};
    if (!instance) return nullptr;
    instance->kind = described.kind;
    instance->plugin = {&described.descriptor, instance,          plugin_init,  plugin_destroy,
                        plugin_activate,       plugin_deactivate, plugin_start, plugin_stop,
                        plugin_reset,          plugin_process,    plugin_extension, plugin_on_main_thread};
    return &instance->plugin;
  }
  return nullptr;
}

const clap_plugin_factory_t kFactory{factory_count, factory_descriptor, factory_create};

bool entry_init(const char*) {
  if (SORVANI_TEST_CLAP_HOSTILE == 2) hang();
  if (SORVANI_TEST_CLAP_HOSTILE == 3) {
    mark();
    crash();
  }
  return true;
}
void entry_deinit() {}
const void* entry_factory(const char* id) { return std::strcmp(id, kPluginFactoryId) == 0 ? &kFactory : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry{
    kHostClapVersion, entry_init, entry_deinit, entry_factory};
