#pragma once
// The pad's routes on the app router (whose token check runs before any
// body byte is read):
//   POST /api/app/pad/print?track=<id>&start=<frame>[&note=<text>]
//        prints a WAV body into a span of a track
//   GET  /api/app/pad/history   the prints, oldest first
//   POST /api/app/pad/undo      undoes the newest print
//   GET  /api/app/pad/source?track=<id>&from=<frame>&to=<frame>[&t=<token>]
//        what the track itself plays there, as a WAV
//   POST /api/app/keltra/print  prints a construct of a program file
//   POST /api/app/pad/take      writes a take down as a program and prints it

#include <memory>

#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::pad {

// The largest WAV body the print route takes.
inline constexpr std::uint64_t kPrintBodyLimit = 268435456;

void add_pad_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The construct prints and takes, which add_pad_routes adds.
void mount_construct_endpoints(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::pad
