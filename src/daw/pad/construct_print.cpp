/*
 * Renders a construct's operator chain over a span of bars and turns the result into a print, laid
 * either into an existing track or into a new track with its own file. The work has two halves:
 * prepare_construct_print reads, renders and writes against a const session, then
 * apply_construct_print makes the change in the session. Since time may pass between them, the
 * second half looks its tracks up again by id. Bars become frames through one frames-per-bar
 * factor, shared by the span and the chain's points. Audio is interleaved stereo except around the
 * render call, which takes left and right apart.
 */
#include "daw/pad/construct_print.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "daw/construct/chain.h"
#include "daw/construct/take_program.h"
#include "daw/pad/audio_file.h"
#include "daw/pad/history.h"
#include "daw/project/validate.h"
#include "keltra-dsp/src/render.h"

namespace sorvani::pad {
namespace {

// Casting a double outside the target's range is undefined, so such values are clamped first and
// NaN becomes 0. The upper literal rounds to 2^63 as a double, one past the largest int64, which
// is why the test is >= and not >.
std::int64_t to_signed_frame(double x) {
  const double r = std::round(x);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string code(const std::string& name) { return "`" + name + "`"; }

// The chain's points as changes from the span's start, in time order (set
// lines keep their order on one frame); those at or past the end dropped,
// earlier ones applying from the first frame.
std::vector<kdsp::ParamEvent> span_changes(const construct::ConstructChain& chain, double fpb,
                                           std::uint64_t start, std::uint64_t frames) {
  // The frame is signed because a point may lie before the span. The pointer refers into the
  // chain's own points, so the chain must outlive the list.
  struct Timed {
    std::int64_t frame;
    const construct::ChainPoint* point;
  };
  std::vector<Timed> timed;
  for (const construct::ChainPoint& point : chain.points) {
    // Bars count from 1, so bar 1 is frame 0; at 96000 frames per bar, bar 3 is frame 192000.
    const std::int64_t at = to_signed_frame((point.bar - 1) * fpb);
    // A point already clamped near the lowest int64 would overflow when `start` is subtracted, so
    // it stays at the minimum.
    const std::int64_t from_start =
        at < std::numeric_limits<std::int64_t>::min() + std::int64_t(start) ? std::numeric_limits<std::int64_t>::min()
                                                                            : at - std::int64_t(start);
    timed.push_back({from_start, &point});
  }
  // Sorting happens before early points are moved to frame 0. Points at -96000 and -10 both end up
  // on frame 0, still in that order.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
  std::vector<kdsp::ParamEvent> events;
  for (const Timed& t : timed) {
    if (t.frame >= std::int64_t(frames)) continue;
    events.push_back({t.frame < 0 ? 0 : std::uint64_t(t.frame), t.point->stage, t.point->param,
                      t.point->value});
  }
  return events;
}

// The slug of the construct's name, then "-2", "-3", ... while a track has
// that id or its file would replace an earlier print's.
std::string fresh_track_id(const Session& session, const std::string& name, const Path& folder) {
  const std::string slug = text::slugify(name);
  std::string candidate = slug;
  for (std::uint64_t n = 2;; ++n) {
    // The name is free only at this moment. The later write refuses an existing file, and
    // apply_construct_print checks the id once more.
    if (!find_track(session, candidate) && !std::filesystem::exists(folder / (candidate + ".wav")))
      return candidate;
    candidate = slug + "-" + std::to_string(n);
  }
}

}  // namespace

// A mono track is copied to both sides; of more than two channels only the first two are kept.
// With six channels, frame 2 takes samples 12 and 13. A channel count of 0 is read as mono.
Result<std::vector<float>> read_track_stereo(const Track& track, std::uint64_t from, std::uint64_t to) {
  auto span = read_track_span(track, from, to);
  if (!span) return std::move(span).error();
  const std::size_t c = track.channels == 0 ? 1 : track.channels;
  const std::vector<float>& in = span.value();
  const std::size_t frames = in.size() / c;
  std::vector<float> out(2 * frames);
  for (std::size_t f = 0; f < frames; ++f) {
    out[2 * f] = in[f * c];
    out[2 * f + 1] = in[f * c + (c > 1 ? 1 : 0)];
  }
  return out;
}

// Blends both ends of the print with `dry` over 5 ms or a quarter of the print, whichever is
// shorter: 240 frames at 48000 Hz, but 25 for a print of 100 frames. The outermost frames are
// purely dry (gain 0), and frame 120 of 240 is half of each. Without `dry`, or past its end, the
// blend is with silence. The quarter limit keeps the two fades apart and makes prints under four
// frames pass unchanged.
void crossfade_print_edges(std::vector<float>& print, const std::vector<float>* dry,
                           std::uint32_t sample_rate) {
  const std::size_t n = print.size() / 2;
  const std::size_t c = std::min<std::size_t>(std::size_t(std::llround(double(sample_rate) * 0.005)),
                                              2 * n / 8);
  auto dry_at = [&](std::size_t i) { return dry && i < dry->size() ? (*dry)[i] : 0.0f; };
  for (std::size_t k = 0; k < c; ++k) {
    const float g = float(k) / float(c);
    for (std::size_t frame : {k, n - 1 - k}) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const std::size_t i = 2 * frame + ch;
        print[i] = print[i] * g + dry_at(i) * (1 - g);
      }
    }
  }
}

// On success exactly one of `into_track` and `new_track` is set, and `entry` and `outcome` are
// filled either way. The session itself is left as it was.
Result<PreparedConstructPrint> prepare_construct_print(const Path& project, const Session& session,
                                                       const keltra::KeltraConstruct& construct) {
  const std::string& name = construct.name;
  if (!construct.input) return fail(code(name) + " takes no input: write `from track(id)` to render it");
  if (construct.input->kind == keltra::InputKind::midi)
    return fail(code(name) + " starts from a midi clip, which needs `species`; that does not render yet");
  if (!construct.bars) return fail("say which bars " + code(name) + " renders: bars A to B");

  // A bar is four beats, so it lasts 240 / tempo seconds: at tempo 120 and 48000 Hz, 2 s or 96000
  // frames. The floor of 1 keeps a zero tempo from dividing by zero.
  const double fpb = 240 / std::max(session.tempo, 1.0) * double(session.sample_rate);
  const std::uint64_t start = construct::rounded_frame((construct.bars->first - 1) * fpb);
  // The last bar is included, so its number is not reduced by one: bars 3 to 4 at 96000 frames per
  // bar run from 192000 to 384000.
  const std::uint64_t end = construct::rounded_frame(construct.bars->last * fpb);
  // This must come before the unsigned subtraction below, which would wrap for a reversed span.
  if (end <= start) return fail("the span is empty");
  if (end - start > std::uint64_t(120) * session.sample_rate) return fail(std::string(kPrintTooLong));
  const std::uint64_t frames = end - start;

  const Track* source = find_track(session, construct.input->id);
  if (!source)
    return fail(code(name) + " reads track " + quoted_id(construct.input->id) +
                ", which this session does not have");
  auto chain = construct::build_construct_chain(construct);
  if (!chain) return std::move(chain).error();
  const std::vector<kdsp::ParamEvent> events = span_changes(chain.value(), fpb, start, frames);

  auto input = read_track_stereo(*source, start, end);
  if (!input) return std::move(input).error();
  std::vector<float> left(frames), right(frames);
  for (std::uint64_t f = 0; f < frames; ++f) {
    left[f] = input.value()[2 * f];
    right[f] = input.value()[2 * f + 1];
  }
  // Left and right now hold these samples, so the interleaved copy is dropped before the render
  // needs memory.
  input = std::vector<float>{};
  const kdsp::ChainRender rendered = kdsp::render_operator_chain(
      {double(session.sample_rate), session.tempo, double(start)}, chain.value().stages, events, left,
      right);
  switch (rendered.build.failure) {
    case kdsp::ChainFailure::none:
      break;
    case kdsp::ChainFailure::silent_operator:
      return fail(std::string(rendered.build.operator_name) + " does not make sound yet; " + code(name) +
                  " cannot be rendered until it does");
    case kdsp::ChainFailure::sample_rate:
      return fail("the session's sample rate of " + std::to_string(session.sample_rate) +
                  " Hz cannot be rendered");
    case kdsp::ChainFailure::out_of_memory:
      return fail("not enough memory to render " + code(name));
  }
  // From here on lengths follow what was rendered, not `frames`.
  const std::size_t out_frames = std::min(rendered.left.size(), rendered.right.size());
  std::vector<float> print(2 * out_frames);
  for (std::size_t f = 0; f < out_frames; ++f) {
    print[2 * f] = rendered.left[f];
    print[2 * f + 1] = rendered.right[f];
  }
  const std::string note = "keltra " + name;

  PreparedConstructPrint prepared;
  // Without an output the print goes back into the source track; an output naming a track goes
  // there; an output without one makes a new track below.
  if (!construct.output || construct.output->track) {
    const std::string target_id = construct.output ? *construct.output->track : source->id;
    const Track* target = find_track(session, target_id);
    if (!target)
      return fail(code(name) + " prints into track " + quoted_id(target_id) +
                  ", which this session does not have");
    auto dry = read_track_stereo(*target, start, start + out_frames);
    if (!dry) return std::move(dry).error();
    crossfade_print_edges(print, &dry.value(), session.sample_rate);
    auto into = prepare_print(project, session, {target_id, start, 2, std::move(print), note});
    if (!into) return std::move(into).error();
    // Both are copied out before `into` is moved from.
    prepared.entry = into.value().entry;
    prepared.outcome = into.value().outcome;
    prepared.into_track = std::move(into).value();
    return prepared;
  }

  crossfade_print_edges(print, nullptr, session.sample_rate);
  if (print.empty()) return fail("the print is empty");
  if (auto problem = print_samples_problem(print)) return fail(std::move(*problem));
  // Measured after the fades, so it is the peak of the samples written to the file.
  float peak = 0.0f;
  for (float v : print) peak = std::max(peak, std::fabs(v));
  const Path folder = project / "derived" / "keltra";
  if (auto made = fs::create_folders(folder); !made) {
    return fs::save_failure(project, folder, std::move(made).error(), fs::FileUse::write);
  }
  const std::string id = fresh_track_id(session, name, folder);
  const std::string file = (folder / (id + ".wav")).string();

  Track track;
  track.id = id;
  track.name = name;
  track.file = file;
  track.role = source->role;
  track.colour = source->colour;
  track.bus = source->bus;
  track.offset = start;
  track.frames = out_frames;
  track.channels = 2;
  // The session must take the new track before its file is written: a
  // refusal after the write would leave a file that nothing plays.
  Session printed = session;
  printed.tracks.push_back(track);
  if (Status takes = project::check_session_change(session, printed); !takes) {
    return takes.error();
  }

  // Never over an earlier print's file: a name taken meanwhile fails.
  if (auto written = write_new_float_wav(file, 2, session.sample_rate, print); !written)
    return std::move(written).error();

  // `track` is moved from here, so the lines below use `id` and `file`.
  prepared.new_track = std::move(track);
  prepared.source = source->id;
  prepared.entry.track = id;
  prepared.entry.span = {start, start + out_frames};
  prepared.entry.file = file;
  prepared.entry.note = note;
  prepared.entry.unix_seconds = unix_now();
  prepared.entry.before = {"", 0, 0, 0, {}};  // the print made the track: undo removes it
  prepared.outcome = {id, file, {start, start + out_frames}, 1, peak};
  return prepared;
}

// Expects a successful prepare_construct_print result, as `new_track` is read unchecked when
// `into_track` is empty. For a new track, both lookups come before the insert, so a failure leaves
// the session untouched.
Status apply_construct_print(Session& session, const PreparedConstructPrint& print) {
  if (print.into_track) return apply_print(session, *print.into_track);
  const Track& track = *print.new_track;
  if (find_track(session, track.id))
    return fail("a track " + quoted_id(track.id) + " appeared while printing; print again");
  auto source = std::find_if(session.tracks.begin(), session.tracks.end(),
                             [&](const Track& t) { return t.id == print.source; });
  if (source == session.tracks.end()) return fail("no track " + quoted_id(print.source));
  // The new track goes directly after its source. Inserting can invalidate pointers and iterators
  // into the session's tracks.
  session.tracks.insert(source + 1, track);
  return ok_status();
}

}  // namespace sorvani::pad
