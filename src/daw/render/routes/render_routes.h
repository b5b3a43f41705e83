#pragma once
// The render routes: starting a render of the open project and following
// it (POST /api/app/render, GET /api/app/render/status), its results (the
// render history, frame curves, waveform peaks and margins), and the
// session's reference master (GET and POST /api/app/reference, GET
// /api/app/reference/frames), and the reference's warm-up at start.

#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/task.h"
#include "base/http/router.h"
#include "records/clip.h"
#include "records/measurement.h"
#include "server/state/app_state.h"

namespace sorvani::render {

void add_render_routes(http::Router& router, std::shared_ptr<server::AppState> state);

struct AnalysedReference {
  Reference reference;
  std::vector<Measurement> measurements;
};

// The open session's reference with its measurements, analysed on the
// blocking pool (or read from the project's cache); none when no project
// is open, the session has no reference, or it cannot be analysed.
boost::asio::awaitable<std::optional<AnalysedReference>> run_reference_analysis(
    std::shared_ptr<server::AppState> state);

// The warm-up the studio starts once it serves: analyses the open
// session's reference as run_reference_analysis does (so the first look at
// it finds the project's cache made) and prints
// "  reference   <name> measured" when that works. Every failure is silent.
async::TaskHandle start_reference_warm_up(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::render
