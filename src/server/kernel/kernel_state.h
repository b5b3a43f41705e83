#pragma once
// The kernel's shared state, one per process: the pairing token, the
// workspace its program files and runtime.json live in, the event broadcast
// the browsers hear, and the states of the kernel's subsystems (the runtime
// graph, the Ollama client, the export watch, the plug-in folders, the FL
// link), made by the module list and found by type. It names no subsystem:
// adding one recompiles only its own files. The routes over it live in
// their subsystems; the module list gathers them. No Asio here: the
// broadcast is reached through events.h.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "base/json/value.h"
#include "server/kernel/kernel_fwd.h"
#include "server/kernel/messages.h"
#include "server/kernel/subsystem_states.h"

namespace sorvani::fs {
class GuardedRoot;
}  // namespace sorvani::fs

namespace sorvani::kernel {

inline constexpr double kResolution = 1e-9;
inline constexpr std::size_t kStudioEventCapacity = 512;
inline constexpr std::size_t kServeEventCapacity = 256;

// The broadcast every publisher sends on and every /ws session subscribes
// to (events.h).
struct EventChannel;

struct KernelOptions {
  std::string token;           // the pairing token; empty: nothing is let in
  std::filesystem::path root;  // program files, and .sorvani/runtime.json under it
  std::size_t event_capacity = kStudioEventCapacity;
  // States the start-up makes itself (the runtime graph it opened, the FL
  // link its listener fills, the Ollama client and the watched folder of
  // `serve`); the module that keeps each type takes it, and the module list
  // makes the ones still missing.
  SubsystemStates subsystems;
};

struct KernelState {
  explicit KernelState(KernelOptions options);
  ~KernelState();

  const std::string token;
  const std::filesystem::path root;
  // Every write, rename and removal below the root (and below each project
  // of its "projects") is resolved beneath it without links while the
  // state lives (base/fs/beneath.h).
  const std::unique_ptr<const fs::GuardedRoot> guarded_root;
  const double resolution = kResolution;
  const std::shared_ptr<EventChannel> events;
  // Every kernel subsystem's own state (modules::make_kernel_state fills
  // it).
  SubsystemStates subsystems;
};

// The state with only what the start-up gave; modules::make_kernel_state
// adds every module's own.
std::shared_ptr<KernelState> make_kernel_state(KernelOptions options);

// Publishes on the event broadcast; dropped when no view listens.
void publish(KernelState& state, WsMessage message);
// A studio event (a JSON object with a "kind") as an "app" message.
void publish_studio_event(KernelState& state, json::Value event);

}  // namespace sorvani::kernel
