/*
 * Turns a session and its project folder into the plain text that tells the assistant's model what
 * the studio holds. The studio text starts with what the caller's session says (buses, master,
 * tracks, sections) and goes on with what the folder holds: the tag graph and the latest render
 * with its margins. The reference paragraph is built separately, from values the caller passes in.
 * A last step joins the fixed prompt with texts the caller has already made. Nothing is kept here
 * between calls, so a text describes the project as it was when it was built.
 */
#include "assist/context.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "assist/prompt.h"
#include "assist/texts.h"
#include "base/fs/fs.h"
#include "base/text/text.h"
#include "daw/project/folders.h"
#include "daw/render/margins.h"
#include "records/render_report.h"
#include "records/session.h"
#include "records/session_timing.h"
#include "records/tag_graph.h"

namespace sorvani::assist {
namespace {

// Indexed by the position of the effect's alternative in an insert, so the order here must match
// the order of those alternatives. The lookup is unchecked: a new effect needs its name added at
// the same place.
constexpr std::array<std::string_view, 8> kEffectNames = {
    "eq", "compressor", "saturate", "delay", "reverb", "width", "limiter", "clip"};

// The shortest text that reads back as the same double, never with an
// exponent, and without a fraction when whole (120.0 prints as 120).
std::string plain_number(double value) {
  // In fixed notation the largest double takes 309 digits and the smallest ones a little over 320
  // decimal places, so 512 bytes hold any value.
  char buffer[512];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

// A file that cannot be read and one that does not parse as a graph both give none, and the studio
// text then leaves out its tags paragraph.
std::optional<Graph> read_tag_graph(const std::filesystem::path& project_dir) {
  auto text = fs::read_own_file(project_dir / ".sorvani" / "tags" / "graph.json");
  if (!text) return std::nullopt;
  auto graph = read_json_text<Graph>(*text);
  if (!graph) return std::nullopt;
  return std::move(graph).value();
}

// Bars count from 1 and both ends are included: the start rounds down and the end rounds up, so a
// partly filled bar counts. At 48000 Hz and 120 BPM a bar is 96000 frames; a clip at 96000 with
// length 192000 ends at 288000 and reads 2–3. `frames_per_bar` must be above zero.
std::string bar_ranges(const Track& track, double frames_per_bar) {
  std::string out;
  for (const Clip& clip : track_clips_sorted(track)) {
    if (!out.empty()) out += ", ";
    const double start = static_cast<double>(clip.start);
    const double end = start + static_cast<double>(clip.length);
    out += fmt::format("{}\xE2\x80\x93{}", plain_number(std::floor(start / frames_per_bar) + 1),
                       plain_number(std::ceil(end / frames_per_bar)));
  }
  return out;
}

// Any other source gets no note, so its section line ends after the times.
std::string section_note(std::string_view source) {
  if (source == "reference") return " \xE2\x80\x94 only the reference holds this; no stem plays it";
  if (source == "repeat") return " \xE2\x80\x94 clips repeat earlier stem bars here";
  return {};
}

void append_render(std::string& out, const std::filesystem::path& project_dir) {
  const std::vector<RenderReport> reports = project::list_render_reports(project_dir);
  if (reports.empty()) {
    out += "\nNothing has been rendered yet.\n";
    return;
  }
  // The first report is taken as the latest, which relies on the list coming newest first.
  const RenderReport& latest = reports.front();
  out += fmt::format("\nLatest render {} (measurements, value \xC2\xB1 floor):\n", latest.revision);
  for (const Bounce& bounce : latest.bounces) {
    std::string metrics;
    for (const std::string& text : known_metric_texts(bounce.measurements)) {
      if (!metrics.empty()) metrics += ' ';
      metrics += text;
    }
    out += fmt::format("- {}:{} {}\n", bounce.kind, bounce.id, metrics);
  }
  // The measurements come from the latest render, but the targets are evaluated from the project
  // now, so an edited target changes these lines without a new render.
  const std::vector<Margin> margins = render::evaluate_margins(project_dir, latest.bounces);
  if (margins.empty()) return;
  out += "\nMargins against the targets as written now (positive = inside):\n";
  for (const Margin& m : margins) {
    if (m.margin) {
      // A margin without a value prints "nan" rather than reading an empty optional.
      out += fmt::format("- {}:{} {} {} {} \xE2\x86\x92 value {:.3f}, margin {:+.3f} \xC2\xB1 {:.4f}, {}\n",
                         m.file, m.construct, m.target, m.relation, plain_number(m.bound),
                         m.value.value_or(std::nan("")), *m.margin, m.floor, m.state);
    } else {
      // With no margin to show, the state alone says how the target stands.
      out += fmt::format("- {}:{} {} {} {} \xE2\x86\x92 {}\n", m.file, m.construct, m.target,
                         m.relation, plain_number(m.bound), m.state);
    }
  }
}

std::string full_metric_texts(const std::vector<Measurement>& measurements) {
  std::string out;
  for (const Measurement& m : measurements) {
    // Channels that are not known metrics are left out, and so is their separating space.
    if (!is_known_metric_channel(m.channel)) continue;
    if (!out.empty()) out += ' ';
    out += fmt::format("{}={:.3f}\xC2\xB1{:.4f}", m.channel, m.value, m.floor);
  }
  return out;
}

}  // namespace

// Inserts are numbered from 0 by their place in the strip, and bypassed ones keep their number. An
// equaliser followed by a bypassed limiter reads [0:eq, 1:limiter(bypassed)].
std::string describe_track_chain(const Strip& strip) {
  std::string inserts;
  for (std::size_t i = 0; i < strip.inserts.size(); ++i) {
    if (i > 0) inserts += ", ";
    const Insert& insert = strip.inserts[i];
    inserts += fmt::format("{}:{}{}", i, kEffectNames[insert.effect.index()],
                           insert.bypass ? "(bypassed)" : "");
  }
  return fmt::format("gain {:+.1f} dB, pan {:+.2f}{}{}, inserts [{}]", strip.gain_db, strip.pan,
                     strip.mute ? ", muted" : "", strip.solo ? ", solo" : "", inserts);
}

std::string build_studio_context(std::string_view project_name,
                                 const std::filesystem::path& project_dir, const Session& session) {
  // Only the divisor is replaced when the rate is 0; the heading still prints the session's own
  // rate.
  const double rate = session.sample_rate == 0 ? 1.0 : static_cast<double>(session.sample_rate);
  const double seconds = static_cast<double>(session_length_frames(session)) / rate;
  std::string out = fmt::format("Project {} \xE2\x80\x94 {} Hz, {} BPM, {}, length {:.1f} s.\n\nBuses:\n",
                                project_name, session.sample_rate, plain_number(session.tempo),
                                text::counted(session.tracks.size(), "track"), seconds);
  for (const Bus& bus : session.buses) {
    out += fmt::format("- bus:{} \xE2\x80\x94 {}\n", bus.id, describe_track_chain(bus.strip));
  }
  out += fmt::format("- master \xE2\x80\x94 {}\n\nTracks (id, bus, where it plays in bars, strip):\n",
                     describe_track_chain(session.master));
  // A rate of 0 counts as 1 here too: bars of zero frames would put every
  // clip at an infinite bar.
  const double frames_per_bar = rate * 240.0 / std::max(session.tempo, 1.0);
  for (const Track& track : session.tracks) {
    out += fmt::format("- track:{} \xE2\x86\x92 {} bars [{}] \xE2\x80\x94 {}\n", track.id, track.bus,
                       bar_ranges(track, frames_per_bar), describe_track_chain(track.strip));
  }
  if (!session.sections.empty()) {
    out += "\nThe song's form (bars counted from 1; a section ends before its end bar):\n";
    // The rate cancels out here, leaving 240 / tempo: at 120 BPM a bar lasts 2 s, so a section
    // with `start_bar` 4 is shown from bar 5 and from 8.0 s.
    const double seconds_per_bar = frames_per_bar / rate;
    for (const Section& s : session.sections) {
      out += fmt::format("- section:{} \"{}\" ({}) bars {}\xE2\x80\x93{} ({:.1f}\xE2\x80\x93{:.1f} s){}\n",
                         s.id, s.name, s.kind, s.start_bar + 1ull, s.end_bar,
                         s.start_bar * seconds_per_bar, s.end_bar * seconds_per_bar,
                         section_note(s.source));
    }
  }
  if (std::optional<Graph> graph = read_tag_graph(project_dir)) {
    out += fmt::format(
        "\nTags: {} (buses, tracks, clips, sections) in a knowledge graph with {} and {}; "
        "{:.0f}% of entity pairs told apart; deposit record {}. Use the resolve tool to find what "
        "the user means.\n",
        text::counted(graph->stats.entities, "entity", "entities"),
        text::counted(graph->values.size(), "witnessed value"), text::counted(graph->concepts.size(), "concept"),
        graph->stats.value * 100.0, graph->stats.record);
  }
  append_render(out, project_dir);
  return out;
}

std::string reference_context(const std::optional<Reference>& reference,
                              const std::vector<Measurement>& measurements) {
  if (!reference) return "\nNo reference master is set.\n";
  // Offset and length are counted at the reference's own rate, not the session's: an offset of
  // 96000 frames at 48000 Hz gives 2.00 s.
  const double rate = reference->sample_rate == 0 ? 1.0 : static_cast<double>(reference->sample_rate);
  return fmt::format(
      "\nReference (the released master, \"{}\"): starts at {:.2f} s, {:.1f} s long. Measured: {}\n",
      reference->name, static_cast<double>(reference->offset) / rate,
      static_cast<double>(reference->frames) / rate, full_metric_texts(measurements));
}

std::string chat_system_text(std::string_view operator_reference, std::string_view studio,
                             std::string_view editor_context) {
  // The texts go in as arguments, not as part of the format string, so braces inside them are
  // copied unchanged.
  return fmt::format("{}\n{}\nThe studio now:\n{}\n\nWhat the user's editor shows:\n{}",
                     kAssistantSystemPrompt, operator_reference, studio, editor_context);
}

}  // namespace sorvani::assist
