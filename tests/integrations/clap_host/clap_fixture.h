#pragma once
// Folders of test bundles for the plug-in host's tests: the bundles the
// build made (tools/test_clap), copied under names a case chooses, beside
// whatever else a folder of plug-ins may hold.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/temp_folder.h"

namespace sorvani::clap_host::testing {

// A bundle the build made: "sorvani-full.clap", "sorvani-no-entry.clap",
// "Broken.clap", ..., and those that hang or crash: "sorvani-hostile.clap",
// "sorvani-entry-hangs.clap".
std::filesystem::path built_bundle(std::string_view name);

// Makes the folders a case describes under `root`, one line each:
//   <folder>: <entry>, <entry>, ...
//   <folder>                 listed but never made
// where an entry is "<built bundle>" (copied under its own name),
// "<built bundle> as <name>", "fifo <name>", "folder <name>" or
// "<folder>/<built bundle>" (in a subfolder). Gives the folders in order.
std::vector<std::filesystem::path> make_plugin_folders(const std::filesystem::path& root,
                                                       const std::vector<std::string>& lines);

// What `op` gives, run to its end on an executor of its own.
template <class T>
T run_here(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  auto store = [](boost::asio::awaitable<T> inner, std::optional<T>& into) -> boost::asio::awaitable<void> {
    into.emplace(co_await std::move(inner));
  };
  boost::asio::co_spawn(io, store(std::move(op), out), boost::asio::detached);
  io.run();
  return std::move(*out);
}

// `text` with every occurrence of `root` written as "{root}".
std::string with_root_named(std::string text, const std::filesystem::path& root);

}  // namespace sorvani::clap_host::testing
