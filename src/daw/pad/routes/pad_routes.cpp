/*
 * Serves the pad's HTTP routes: printing an uploaded WAV into a track, listing and undoing prints,
 * and playing back a track or the mix around it. Handlers check the query, copy the open project,
 * then do file and audio work on the blocking pool. Printing and undoing change the session, so
 * they hold the pad's print lock from before the copy until the reply; the reading routes work
 * from their copy without that lock. Changes reach the session only through the saver passed to
 * the service functions, whose results become the JSON replies.
 */
#include "daw/pad/routes/pad_routes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/async/blocking.h"
#include "base/http/extract.h"
#include "base/json/body.h"
#include "daw/pad/audio_file.h"
#include "daw/pad/bed.h"
#include "daw/pad/history.h"
#include "daw/pad/pad_state.h"
#include "daw/pad/print.h"
#include "daw/pad/service.h"
#include "daw/pad/routes/queries.h"
#include "daw/project/session_store.h"
#include "records/pad_history.h"
#include "records/session.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"
#include "server/state/snapshot.h"

namespace sorvani::pad {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using server::AppState;
using server::with_state;
using server::json_error;

// {"print": ..., "session": ...} or {"session": ..., "undone": ...}.
Response pair_reply(std::string_view first_key, json::Value first, std::string_view second_key,
                    json::Value second) {
  // The keys are copied into owned strings, so the views need to last only for this call.
  json::Value::Object members;
  members.emplace(std::string(first_key), std::move(first));
  members.emplace(std::string(second_key), std::move(second));
  return http::json_reply(json::write_value_compact(json::Value(std::move(members))));
}

awaitable<Response> print_handler(std::shared_ptr<AppState> state, Request& request) {
  // A query that does not parse is answered at once, before the body is moved out of the request.
  auto query = http::extract_query<PrintQuery>(request, json::read_query<PrintQuery>);
  if (!query.ok()) co_return std::move(query).refusal();

  // The header is checked (and a print longer than the pad takes refused)
  // before any sample is decoded.
  auto body = std::make_shared<std::string>(std::move(request.body));
  // The job shares ownership of the bytes, so they stay valid on the pool thread while it decodes.
  auto decode = [body] { return decode_wav_bytes(*body, kMaxPrintSeconds); };
  auto decoded = co_await async::spawn_blocking(std::move(decode));
  // Gives up this coroutine's share of the upload, which can be as large as kPrintBodyLimit,
  // before the wait for the print lock.
  body.reset();
  if (!decoded) {
    Error failed = std::move(decoded).error();
    // Only errors about the bytes themselves get the prefix; other kinds keep their message as it
    // is.
    if (failed.kind == ErrorKind::bad_request) failed.message = "not a WAV: " + failed.message;
    co_return http::error_reply(failed);
  }

  // Taken after decoding, so a long upload being decoded does not hold up other prints, and before
  // the snapshot, so the copy includes the print that ran just before.
  auto one_at_a_time = co_await state->subsystems.get<PadState>().prints.write();
  std::optional<project::Project> open = co_await state->project->snapshot();
  if (!open) co_return json_error(409, project::kNoProjectOpen);
  const FloatAudio& audio = decoded.value();
  // Samples are not resampled: a 44100 Hz WAV for a 48000 Hz session is refused with 422, and the
  // message names both rates.
  if (audio.sample_rate != open->session->sample_rate)
    co_return json_error(422, "the print is " + std::to_string(audio.sample_rate) +
                                  " Hz; the session is " +
                                  std::to_string(open->session->sample_rate) + " Hz");

  auto print_request = std::make_shared<PrintRequest>();
  print_request->track_id = query.value().track;
  print_request->start = query.value().start;
  print_request->channels = audio.channels;
  // Moved by way of `decoded` because `audio` is a const reference, through which a move would
  // quietly copy. `audio.samples` must not be read after this line.
  print_request->samples = std::move(decoded.value().samples);
  print_request->note = query.value().note;
  // Takes the project out of `open`, which is not used again. The service function gets references
  // into this shared copy, so the job has to keep it alive.
  auto snapshot = std::make_shared<project::Project>(std::move(*open));
  project::SessionSaver save = server::blocking_session_saver(state);
  auto print = [snapshot, print_request, save] {
    return print_into_track(snapshot->dir, *snapshot->session, *print_request, save);
  };
  auto printed = co_await async::spawn_blocking(std::move(print));
  // A failure here means the session did not take the print, so no event goes out.
  if (!printed) co_return http::error_reply(printed.error());
  // Sent before the history check on purpose of order: even when the history line failed, the new
  // audio is in the saved session and other clients need to hear of it.
  server::broadcast_event(*state, server::studio_event("file"));
  if (!printed->history) co_return http::error_reply(printed->history.error());
  co_return pair_reply("print", to_json_value(printed->outcome), "session",
                       to_json_value(printed->session));
}

awaitable<Response> history_handler(std::shared_ptr<AppState> state, Request&) {
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return json_error(409, project::kNoProjectOpen);
  // Captures the folder alone, as the history is read from the project folder and not from the
  // session.
  auto read = [dir = open->dir] { return read_history(dir); };
  auto entries = co_await async::spawn_blocking(std::move(read));
  if (!entries) co_return json_error(500, entries.error().message);
  co_return http::json_reply(write_json_reply(entries.value()));
}

awaitable<Response> undo_handler(std::shared_ptr<AppState> state, Request&) {
  // Shared with the print handlers, so no print can add a history line between the undo's reading
  // of the history and its rewrite.
  auto one_at_a_time = co_await state->subsystems.get<PadState>().prints.write();
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return json_error(409, project::kNoProjectOpen);
  project::SessionSaver save = server::blocking_session_saver(state);
  // Needs no session copy: the history tells which print to undo, and the saver hands over the
  // session to change.
  auto undo = [dir = open->dir, save] { return undo_last_print(dir, save); };
  auto undone = co_await async::spawn_blocking(std::move(undo));
  if (!undone) co_return http::error_reply(undone.error());
  // The session is already saved without the print at this point; the error says that only the
  // history rewrite failed.
  if (!undone->history) co_return http::error_reply(undone->history.error());
  co_return pair_reply("session", to_json_value(undone->session), "undone",
                       to_json_value(undone->undone));
}

// The span checks the source and bed routes share.
std::optional<Response> span_refusal(const PadSpanQuery& span, std::uint32_t sample_rate) {
  // Must come before the length check. The frames are unsigned, so from 100 to 50 would wrap to
  // 18446744073709551566 instead of going negative.
  if (span.to <= span.from) return json_error(400, "the span is empty");
  // The limit is in seconds, so it is scaled by the session's rate to compare frames. A span of
  // exactly kMaxPrintSeconds passes.
  if (double(span.to - span.from) > double(sample_rate) * kMaxPrintSeconds)
    return json_error(400, kPrintTooLong);
  return std::nullopt;
}

// A WAV the browser plays once and never keeps.
Response wav_reply(std::string wav) {
  Response reply;
  reply.headers.set("content-type", "audio/wav");
  reply.headers.set("cache-control", "no-store");
  reply.body = std::move(wav);
  return reply;
}

// What a track itself plays over a span, as a float WAV the browser plays:
// nothing of the mix applies. Read and encoded on the blocking pool from a
// copy of the track, outside every lock.
awaitable<Response> source_handler(std::shared_ptr<AppState> state, Request& request) {
  auto query = http::extract_query<PadSpanQuery>(request, json::read_query<PadSpanQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  const PadSpanQuery& span = query.value();
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return json_error(409, project::kNoProjectOpen);
  if (auto refused = span_refusal(span, open->session->sample_rate)) co_return std::move(*refused);
  // Points into the session copy held by `open`, so it is valid only while that copy lives; the
  // job below takes a copy of the track instead.
  const Track* track = find_track(*open->session, span.track);
  if (!track) co_return json_error(404, "no such track");

  // Frames in the span count at the session's rate, so the WAV is labelled with that rate.
  const std::uint32_t rate = open->session->sample_rate;
  auto job = [track = *track, from = span.from, to = span.to, rate]() -> Result<std::string> {
    auto samples = read_track_span(track, from, to);
    if (!samples) return std::move(samples).error();
    // A track that records 0 channels is encoded as mono, since a WAV needs at least one.
    const std::uint16_t channels = track.channels == 0 ? 1 : track.channels;
    return encode_wav_in_memory(channels, rate, samples.value());
  };
  auto running = server::run_blocking_job(*state, "pad source", std::move(job));
  Result<std::string> wav = co_await std::move(running);
  // The span and the track were checked above, so what still fails is answered as a server error,
  // whatever its kind.
  if (!wav) co_return json_error(500, wav.error().message);
  co_return wav_reply(std::move(wav).value());
}

// The rest of the mix under the span the pad plays a track over, with that
// track muted: rendered on the blocking pool from the session as it was
// when asked, outside every lock, so prints and other beds go on meanwhile.
awaitable<Response> bed_handler(std::shared_ptr<AppState> state, Request& request) {
  auto query = http::extract_query<PadSpanQuery>(request, json::read_query<PadSpanQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  const PadSpanQuery& span = query.value();
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return json_error(409, project::kNoProjectOpen);
  if (auto refused = span_refusal(span, open->session->sample_rate)) co_return std::move(*refused);

  // Read before the session is moved out of `open` on the next line.
  const std::uint32_t rate = open->session->sample_rate;
  auto session = std::make_shared<Session>(std::move(*open->session));
  // Moves the session into the renderer, which spares a second copy but means the job can run only
  // once.
  auto job = [session, track = span.track, from = span.from, to = span.to, rate] {
    return render_pad_bed(std::move(*session), track, from, to, rate);
  };
  auto running = server::run_blocking_job(*state, "pad bed", std::move(job));
  Result<std::string> wav = co_await std::move(running);
  if (!wav) co_return json_error(500, wav.error().message);
  co_return wav_reply(std::move(wav).value());
}

}  // namespace

// Call once per router; it also adds the construct and take routes, so callers need not mount
// those themselves.
void add_pad_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/pad/print", with_state(state, print_handler));
  // 268435456 bytes is 256 MiB, for this route only.
  router.body_limit("/api/app/pad/print", kPrintBodyLimit);
  router.get("/api/app/pad/history", with_state(state, history_handler));
  router.post("/api/app/pad/undo", with_state(state, undo_handler));
  // A browser's audio element cannot set request headers, so these two routes also accept the
  // token in the query, as `t`.
  router.get("/api/app/pad/source", http::token_in_query(with_state(state, source_handler)));
  router.get("/api/app/pad/bed", http::token_in_query(with_state(state, bed_handler)));
  mount_construct_endpoints(router, state);
}

}  // namespace sorvani::pad
