// Test CLAP bundles that misbehave, for the studio's plug-in host program
// and its supervision, built from the host's own ABI declarations. One
// source, two bundles (SORVANI_TEST_CLAP_HOSTILE picks which):
//   1  sorvani-hostile.clap, offering:
//        sorvani.test.hangs       its process() never returns
//        sorvani.test.init-hangs  its init() never returns
//        sorvani.test.crashes     its process() writes through a null
//                                 pointer (SIGSEGV)
//   2  sorvani-entry-hangs.clap: its entry's init() never returns
// A plug-in that hangs first makes a file named by its process id in the
// folder SORVANI_TEST_CLAP_HANG_DIR names (when set): a test's sign that
// it is hanging now, and which process to look for afterwards.

#include <fcntl.h>
#include <unistd.h>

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

enum class Kind { hangs, init_hangs, crashes };

using Described = test_bundle::Described<Kind>;
using test_bundle::describe;

const Described kPlugins[] = {
    {Kind::hangs, describe("sorvani.test.hangs", "Test Hangs")},
    {Kind::init_hangs, describe("sorvani.test.init-hangs", "Test Init Hangs")},
    {Kind::crashes, describe("sorvani.test.crashes", "Test Crashes")},
};
constexpr std::uint32_t kPluginCount = sizeof(kPlugins) / sizeof(kPlugins[0]);

[[noreturn]] void hang() {
  if (const char* folder = std::getenv("SORVANI_TEST_CLAP_HANG_DIR")) {
    const std::string marker = std::string(folder) + "/" + std::to_string(::getpid());
    const int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  while (true) ::pause();
}

struct Instance {
  clap_plugin_t plugin;
  Kind kind;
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

clap_process_status plugin_process(const clap_plugin_t* plugin, const clap_process_t*) {
  if (self(plugin).kind == Kind::hangs) hang();
  if (self(plugin).kind == Kind::crashes) {
    volatile float* nowhere = nullptr;
    *nowhere = 1.0f;
  }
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
  return true;
}
void entry_deinit() {}
const void* entry_factory(const char* id) { return std::strcmp(id, kPluginFactoryId) == 0 ? &kFactory : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry{
    kHostClapVersion, entry_init, entry_deinit, entry_factory};
