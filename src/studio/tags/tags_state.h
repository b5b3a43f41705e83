#pragma once
// The tag graph's studio state. A deposit, or a resolution that learned
// words, asks for a rebuild by setting `refresh_scheduled`; whoever swaps it
// from false to true starts the delayed refresh, so a burst of deposits
// costs one rebuild. The flag is changed only by exchange.

#include <atomic>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"
#include "studio/tags/build.h"
#include "studio/tags/tags_fwd.h"

namespace sorvani::tags {

// How a refresh runs its build: the studio's job runner with the tags'
// events ("building", then "built" or "failed"), which runs the body to its
// end even when nobody waits for it any more, and gives its outcome.
using TagBuildBody = std::function<boost::asio::awaitable<Result<json::Value::Object>>()>;
using TagBuildRunner =
    std::function<boost::asio::awaitable<Result<json::Value::Object>>(TagBuildBody body)>;

struct TagsState {
  std::atomic<bool> refresh_scheduled{false};
  // Where builds look for ruvo (the studio's PATH, HOME and own folder, as
  // they were at start-up) and how long they give it. Read by each build
  // as it starts; a test replaces it before the first build.
  BuildOptions build = build_options_from_process();
  // Filled where the tags' routes are added, before the studio serves;
  // without it (no routes) a refresh runs its build alone.
  TagBuildRunner run_build;
};

}  // namespace sorvani::tags
