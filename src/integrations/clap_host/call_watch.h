#pragma once
// Where the host is in a plug-in's code. Before each call into a plug-in
// the host names it here, so that the plug-in host program can tell the
// studio which call a plug-in hung or crashed in. Nothing watches in the
// studio itself: there the calls cost one test of an empty function.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sorvani::clap_host {

struct CallWatch {
  // A bundle whose entry the scan is about to load.
  std::function<void(const std::filesystem::path& bundle)> bundle;
  // A stage of a render and the plug-in bound to it, before its bundle is
  // loaded.
  std::function<void(const std::string& stage, const std::string& plugin)> stage;
  // The plug-in function about to be called: "init()", "process()", ...
  std::function<void(std::string_view call)> call;
};

// Process-wide; set once, by the plug-in host program, before any plug-in
// is loaded.
void set_call_watch(CallWatch watch);

void watch_bundle(const std::filesystem::path& bundle);
void watch_stage(const std::string& stage, const std::string& plugin);
void watch_call(std::string_view call);

}  // namespace sorvani::clap_host
