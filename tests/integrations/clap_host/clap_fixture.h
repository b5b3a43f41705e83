#pragma once
// Folders of test bundles for the plug-in host's tests: the bundles the
// build made (tools/test_clap), copied under names a case chooses, beside
// whatever else a folder of plug-ins may hold.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace sorvani::clap_host::testing {

// A bundle the build made: "sorvani-full.clap", "sorvani-no-entry.clap",
// "Broken.clap", ...
std::filesystem::path built_bundle(std::string_view name);

// Makes the folders a case describes under `root`, one line each:
//   <folder>: <entry>, <entry>, ...
//   <folder>                 listed but never made
// where an entry is "<built bundle>" (copied under its own name),
// "<built bundle> as <name>", "fifo <name>", "folder <name>" or
// "<folder>/<built bundle>" (in a subfolder). Gives the folders in order.
std::vector<std::filesystem::path> make_plugin_folders(const std::filesystem::path& root,
                                                       const std::vector<std::string>& lines);

// `text` with every occurrence of `root` written as "{root}".
std::string with_root_named(std::string text, const std::filesystem::path& root);

}  // namespace sorvani::clap_host::testing
