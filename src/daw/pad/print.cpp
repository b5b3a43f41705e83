/*
 * Replaces a span of a track with printed samples while the audio file the track played stays
 * untouched. prepare_print does the slow work against a session it only reads: it fits the samples
 * to the track's channels, cuts the old clips around the span, lays kept audio and print into one
 * new file, and returns the track before and after with its history entry. apply_print then
 * changes the session in memory, provided the track still matches the copy taken at the start. The
 * two sweeps delete leftover files, and read_track_span mixes what a track plays over a span.
 */
#include "daw/pad/print.h"

#include "daw/pad/print_sweep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>

#include "base/fs/fs.h"
#include "daw/audio/wav.h"
#include "daw/pad/audio_file.h"
#include "daw/pad/history.h"
#include "daw/project/validate.h"
#include "daw/render/finite_check.h"
#include "records/session_timing.h"

namespace sorvani::pad {
namespace {

// Files that hold a number of prints larger than any real project's; the
// search for a free name stops there.
constexpr std::uint64_t kMaxPrintNumber = 1000000;

// A stretch of the printed track. start is its place on the track's timeline, while source is a
// frame in the old file, or in the fitted print when print is set; all three numbers count frames,
// not samples.
struct Segment {
  bool print = false;  // else kept audio of the old file
  std::uint64_t source = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// A count of zero is taken as one, because frame counts are divided by the result.
std::size_t track_channels(const Track& track) { return track.channels == 0 ? 1 : track.channels; }

// The print's frames with the track's channel count: a mono track takes the
// mean of the print's channels, a wider one repeats the print's last channel.
std::vector<float> fit_channels(const std::vector<float>& samples, std::size_t channels,
                                std::size_t frames, std::size_t c) {
  std::vector<float> fitted(frames * c);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = samples.data() + f * channels;
    float* out = fitted.data() + f * c;
    if (channels == c) {
      std::copy(in, in + c, out);
    } else if (c == 1) {
      float sum = 0;
      for (std::size_t k = 0; k < channels; ++k) sum += in[k];
      // The mean, unlike a sum, cannot exceed the loudest channel.
      out[0] = sum / float(channels);
    } else {
      // A stereo print in a four-channel track becomes left, right, right, right.
      for (std::size_t j = 0; j < c; ++j) out[j] = in[std::min(j, channels - 1)];
    }
  }
  return fitted;
}

// The old clips cut around [start, end), plus the print, in time order.
std::vector<Segment> split_clips_around_span(const Track& track, std::uint64_t start,
                                             std::uint64_t end, std::uint64_t frames) {
  std::vector<Segment> segments;
  for (const Clip& clip : track_clips_sorted(track)) {
    const std::uint64_t b = clip.start;
    const std::uint64_t d = clip.start + clip.length;
    // For a clip at 0 with length 100 and a span of 40 to 60, this keeps 0 to 40 and the next
    // branch keeps 60 to 100 with its source moved on by 60. A clip ending before the span is kept
    // whole by the min, and one lying inside the span yields no piece at all.
    if (b < start) segments.push_back({false, clip.source, b, std::min(start, d) - b});
    if (end < d) {
      // A clip that starts after the span has from equal to b, so it is kept whole with its source
      // unchanged.
      const std::uint64_t from = std::max(b, end);
      segments.push_back({false, clip.source + (from - b), from, d - from});
    }
  }
  segments.push_back({true, 0, start, frames});
  // build_new_audio compares each segment with the one before it, so they must be in timeline
  // order; the print was pushed last and tails of earlier clips may lie after later clips. Equal
  // starts keep the order in which they were pushed.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return a.start < b.start; });
  return segments;
}

// The clips' source values are frames within these interleaved samples, so the two belong
// together.
struct NewAudio {
  std::vector<float> samples;
  std::vector<Clip> clips;
};

// The new file: the segments one after another, with one silent frame
// between two that do not continue each other, so no clip reads into its
// neighbour's audio.
NewAudio build_new_audio(const std::vector<Segment>& segments, const FloatAudio& old,
                         const std::vector<float>& fitted, std::size_t c) {
  NewAudio out;
  const std::size_t f_old = old.channels == 0 ? 1 : old.channels;
  const std::uint64_t old_frames = old.samples.size() / f_old;
  // Frames laid down so far, silent ones included; it becomes the source of the next clip.
  std::uint64_t written = 0;
  std::uint64_t total = 0;
  // Allows one silent frame per segment, which is an upper bound, so the buffer does not grow
  // while it is filled.
  for (const Segment& s : segments) total += s.length + 1;
  out.samples.reserve(total * c);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (i > 0) {
      const Segment& prev = segments[i - 1];
      // Old audio at 0 to 40 and a print at 40 to 60 touch, so the print's source is 40. If the
      // print starts at 50 instead, a silent frame goes in at 40 and its source is 41. Overlapping
      // clips count as a gap too.
      const bool gap = prev.start + prev.length != s.start;
      // Two old pieces may touch on the timeline yet come from different places in the old file.
      const bool jump = !prev.print && !s.print && prev.source + prev.length != s.source;
      if (gap || jump) {
        out.samples.insert(out.samples.end(), c, 0.0f);
        ++written;
      }
    }
    out.clips.push_back({s.start, written, s.length});
    for (std::uint64_t k = 0; k < s.length; ++k) {
      for (std::size_t j = 0; j < c; ++j) {
        // Stays silent where a clip reaches past the end of the old file. An old file with fewer
        // channels than the track repeats its last one.
        float v = 0.0f;
        if (s.print) {
          v = fitted[(s.source + k) * c + j];
        } else if (s.source + k < old_frames) {
          v = old.samples[(s.source + k) * f_old + std::min(j, f_old - 1)];
        }
        out.samples.push_back(v);
      }
    }
    written += s.length;
  }
  return out;
}

// Whether the id can stand as the stem of one file name in the pad folder.
bool usable_as_file_stem(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // A separator would lead out of the folder, a colon can name a drive on Windows, and a NUL would
  // cut the name short in system calls.
  return id.find_first_of("/\\:") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

// "<id>.print-<digits>.wav", as print_file_name makes it.
bool is_print_file_name(std::string_view name) {
  constexpr std::string_view kMark = ".print-";
  // The last mark counts, because a track id may contain ".print-" itself:
  // "a.print-1.print-002.wav" gives the digits 002.
  const std::size_t at = name.rfind(kMark);
  if (at == std::string_view::npos || at == 0 || !name.ends_with(".wav")) return false;
  // The mark ends in a dash and so cannot overlap ".wav", which keeps this length from going below
  // zero.
  const std::string_view digits = name.substr(at + kMark.size(), name.size() - at - kMark.size() - 4);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string print_file_name(std::string_view id, std::uint64_t n) {
  char number[24];
  // Pads to at least three digits: 7 becomes 007, while 1000 keeps its four.
  std::snprintf(number, sizeof number, "%03llu", static_cast<unsigned long long>(n));
  return std::string(id) + ".print-" + number + ".wav";
}

// 1 + the entries already named "<id>.print-"; when earlier files were
// removed by hand that name may be taken, and the next free one is used.
std::uint64_t first_print_number(const Path& folder, std::string_view id) {
  const std::string prefix = std::string(id) + ".print-";
  auto entries = fs::list_folder(folder);
  // A folder that cannot be listed, such as one not made yet, starts the numbering at 1.
  if (!entries) return 1;
  std::uint64_t count = 0;
  for (const fs::FolderEntry& entry : entries.value())
    if (entry.name.rfind(prefix, 0) == 0) ++count;
  // With 001 removed and 002 left this gives 2, which is taken; the loop in prepare_print then
  // moves on to 3.
  return count + 1;
}

// Nothing unless the print is what would make the session one the
// session store refuses (with `after` in place of its track of that id);
// then the validator's refusal.
Status check_printed_session(const Session& session, const Track& after) {
  // The validator compares two whole sessions, so the change is made on a copy and the caller's
  // session stays as it is.
  Session printed = session;
  for (Track& track : printed.tracks) {
    if (track.id == after.id) {
      track = after;
      break;
    }
  }
  return project::check_session_change(session, printed);
}

// Compares only what decides the sound, so a track that was merely renamed still matches. Clips
// must agree in order as well as in value.
bool same_audio_state(const Track& a, const Track& b) {
  if (a.file != b.file || a.offset != b.offset || a.frames != b.frames ||
      a.channels != b.channels || a.clips.size() != b.clips.size())
    return false;
  for (std::size_t i = 0; i < a.clips.size(); ++i) {
    const Clip& x = a.clips[i];
    const Clip& y = b.clips[i];
    if (x.start != y.start || x.source != y.source || x.length != y.length) return false;
  }
  return true;
}

}  // namespace

const Track* find_track(const Session& session, std::string_view id) {
  for (const Track& track : session.tracks)
    if (track.id == id) return &track;
  // A found pointer leads into session.tracks and is valid only until that vector changes, which
  // is why prepare_print copies the track.
  return nullptr;
}

std::uint64_t unix_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string quoted_id(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters
    // below 0x20.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    char escape[16];
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\u{%x}", c);
      out += escape;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The C1 control characters U+0080 to U+009F.
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += escape;
      ++i;
    } else {
      // Other bytes, those of longer UTF-8 characters included, pass through unchanged.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> print_samples_problem(std::span<const float> samples) {
  // Only noted, not returned at once: a sample further on that is not a number takes precedence.
  bool too_loud = false;
  for (float v : samples) {
    if (!std::isfinite(v)) return "the print holds samples that are not numbers";
    too_loud = too_loud || std::fabs(v) > render::kLoudestRenderSample;
  }
  if (too_loud) return "the print holds samples past +60 dBFS (no file can mean them): lower its level";
  return std::nullopt;
}

Result<PreparedPrint> prepare_print(const Path& project, const Session& session,
                                    const PrintRequest& request) {
  const Track* found = find_track(session, request.track_id);
  if (!found) return fail("no track " + quoted_id(request.track_id));
  PreparedPrint print;
  // This copy is what apply_print later compares the live track with, so it must be taken before
  // any of the work.
  print.before = *found;
  const Track& track = print.before;

  if (request.samples.empty() || request.channels == 0) return fail("the print is empty");
  // Whole frames only; samples left over at the end are dropped. Fewer samples than channels gives
  // zero frames, which the next check refuses.
  const std::uint64_t frames = request.samples.size() / request.channels;
  const std::uint64_t end = request.start + frames;
  // Also catches a start so large that adding the frames wraps around.
  if (end <= request.start) return fail("the span is empty");
  if (double(frames) > kMaxPrintSeconds * double(session.sample_rate))
    return fail(std::string(kPrintTooLong));

  const std::size_t c = track_channels(track);
  std::vector<float> fitted = fit_channels(request.samples, request.channels, frames, c);
  // Checked after fitting, since these are the values that reach the file: for a mono track that
  // is the mean of the channels.
  if (auto problem = print_samples_problem(fitted)) return fail(std::move(*problem));
  float peak = 0.0f;
  for (float v : fitted) peak = std::max(peak, std::fabs(v));

  auto old = read_wav_floats(track.file);
  if (!old) return std::move(old).error();
  // Old and printed samples end up in one file and nothing here resamples, so both must share the
  // session's rate.
  if (old.value().sample_rate != session.sample_rate)
    return fail(track.file + ": " + std::to_string(old.value().sample_rate) + " Hz in a " +
                std::to_string(session.sample_rate) + " Hz session");

  const std::vector<Segment> segments = split_clips_around_span(track, request.start, end, frames);
  NewAudio audio = build_new_audio(segments, old.value(), fitted, c);
  old = FloatAudio{};  // the old file's samples are not needed past here

  if (!usable_as_file_stem(track.id))
    return fail("the track id " + quoted_id(track.id) + " cannot name a file");
  const Path folder = pad_folder(project);
  std::uint64_t n = first_print_number(folder, track.id);
  print.after = track;
  // A provisional name for the session check; the loop below may settle on a higher number, and
  // the name is then set again.
  print.after.file = (folder / print_file_name(track.id, n)).string();
  print.after.offset = 0;
  // Counts the whole new file, including the silent frames between segments.
  print.after.frames = audio.samples.size() / c;
  print.after.clips = std::move(audio.clips);
  // The session must take the printed track before its file is written: a
  // refusal after the write would leave a file that nothing plays.
  if (Status takes = check_printed_session(session, print.after); !takes) return takes.error();

  if (auto made = fs::create_folders(folder); !made) {
    return fs::save_failure(project, folder, std::move(made).error(), fs::FileUse::write);
  }
  // A name taken by an earlier print whose siblings were removed by hand is
  // never overwritten: the next free number is used.
  Path file;
  for (;; ++n) {
    if (n > kMaxPrintNumber) return fail("the pad folder holds too many prints of this track");
    file = folder / print_file_name(track.id, n);
    const std::string path = file.string();
    Status written = write_new_float_wav(path, static_cast<std::uint16_t>(c), session.sample_rate,
                                         audio.samples);
    if (written) break;
    // A failure with a file standing under the name is taken to mean the name is in use, and the
    // next number is tried. With no file there the write itself failed, and a higher number would
    // not help.
    if (!fs::is_file(file)) return std::move(written).error();
  }
  const std::string file_text = file.string();
  print.after.file = file_text;

  print.entry.track = track.id;
  print.entry.span = {request.start, end};
  print.entry.file = file_text;
  print.entry.note = request.note;
  print.entry.unix_seconds = unix_now();
  // This is the state that apply_undo writes back.
  print.entry.before = {track.file, track.frames, track.offset, track.channels, track.clips};

  print.outcome = {track.id, file_text, {request.start, end}, print.after.clips.size(), peak};
  return print;
}

Status apply_print(Session& session, const PreparedPrint& print) {
  for (Track& track : session.tracks) {
    if (track.id != print.before.id) continue;
    // Preparing takes time and works from a copy; without this check an edit made meanwhile would
    // be overwritten.
    if (!same_audio_state(track, print.before))
      return fail("the track " + quoted_id(track.id) + " changed while printing; print again");
    // channels is left alone, because the print was fitted to the track's own count.
    track.file = print.after.file;
    track.offset = print.after.offset;
    track.frames = print.after.frames;
    track.clips = print.after.clips;
    return ok_status();
  }
  return fail("no track " + quoted_id(print.before.id));
}

std::vector<Path> sweep_interrupted_prints(const Path& project) {
  std::vector<Path> removed = fs::sweep_stale_temporaries(pad_folder(project));
  for (Path& path : fs::sweep_stale_temporaries(project / "derived" / "keltra")) {
    removed.push_back(std::move(path));
  }
  return removed;
}

std::vector<Path> sweep_unnamed_prints(const Path& project, const Session& session) {
  std::vector<Path> removed;
  const Path folder = pad_folder(project);
  auto entries = fs::list_own_folder(folder);
  if (!entries) return removed;
  // By file name alone: the same folder may be spelled two ways, and a
  // print's name is unique in it, so a name kept anywhere keeps the file.
  std::set<std::string> named;
  const auto name = [&named](const std::string& file) { named.insert(Path(file).filename().string()); };
  // A history that exists but cannot be read names nothing we could know:
  // then every print stays.
  Result<std::vector<HistoryEntry>> history = history_log().load(history_path(project));
  // symlink_status does not follow links, so a history that is a dangling link still counts as
  // present. Only when nothing has that name does the sweep go on with the session's names alone.
  std::error_code missing;
  if (!history && std::filesystem::symlink_status(history_path(project), missing).type() !=
                      std::filesystem::file_type::not_found) {
    return removed;
  }
  if (history) {
    for (const HistoryEntry& entry : *history) {
      name(entry.file);
      // The replaced file is needed to undo the entry: if 002 was printed over 001, the line for
      // 002 keeps both.
      name(entry.before.file);
    }
  }
  for (const Track& track : session.tracks) name(track.file);
  for (const fs::FolderEntry& entry : *entries) {
    // Files in the folder that do not have the shape of a print's name are left alone.
    if (!is_print_file_name(entry.name) || named.contains(entry.name)) continue;
    if (fs::is_file(entry.path) && fs::remove_file(entry.path)) removed.push_back(entry.path);
  }
  return removed;
}

Result<std::vector<float>> read_track_span(const Track& track, std::uint64_t from,
                                           std::uint64_t to) {
  const std::size_t c = track_channels(track);
  // Answered before the file is opened, so an empty span succeeds even when the file is missing.
  if (to <= from) return std::vector<float>{};
  std::vector<float> out((to - from) * c, 0.0f);
  auto reader = audio::open_wav_stream(track.file);
  if (!reader) {
    std::string reason = reader.error().message;
    // Adds the path only where the reader's message does not already start with it.
    if (reason.rfind(track.file + ": ", 0) != 0) reason = track.file + ": " + reason;
    return fs::save_failure({}, track.file, fail(std::move(reason)), fs::FileUse::read);
  }
  audio::BlockReader& wav = *reader.value();
  const std::size_t f = wav.channels();
  // The reader fills one plane per channel, 4096 frames at a time, and the loop below interleaves
  // them.
  std::vector<float> planes(f * 4096);
  std::vector<float*> pointers(f);
  for (const Clip& clip : track_clips_sorted(track)) {
    const std::uint64_t s = std::max(clip.start, from);
    const std::uint64_t e = std::min(to, clip.start + clip.length);
    if (s >= e) continue;
    // Turns a track frame into a file frame: a clip at 100 with source 500, read from 120, seeks
    // to 520. If the seek fails, the clip stays silent.
    if (!wav.seek(s - clip.start + clip.source)) continue;
    std::uint64_t done = 0;
    while (done < e - s) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(4096, e - s - done));
      for (std::size_t ch = 0; ch < f; ++ch) pointers[ch] = planes.data() + ch * 4096;
      auto got = wav.read(std::span<float* const>(pointers), want);
      // A read error or an early end of the file leaves the rest of this clip silent, and the call
      // still succeeds.
      if (!got || got.value() == 0) break;
      for (std::size_t k = 0; k < got.value(); ++k) {
        float* frame = out.data() + (s - from + done + k) * c;
        // Adds rather than assigns, so overlapping clips sum. A track with more channels than its
        // file repeats the file's last one.
        for (std::size_t j = 0; j < c; ++j) frame[j] += pointers[std::min(j, f - 1)][k];
      }
      done += got.value();
    }
  }
  return out;
}

}  // namespace sorvani::pad
