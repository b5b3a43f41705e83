/*
 * Turns a pad take into the text of a keltra program and picks a free path for it, writing nothing
 * to disk itself. take_program_text gets the take's stages and parameter events from the pad code,
 * then builds the text top to bottom: comment header, construct line, a line per stage, a set line
 * per event. The helpers in front keep ids and names from breaking the syntax, and bar_text turns
 * frames into bar positions.
 */
#include "daw/construct/take_program.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "keltra-dsp/src/pad.h"

namespace sorvani::construct {
namespace {

std::string shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string fixed(double value, int decimals) {
  char buffer[512];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : shortest(value);
}

double read_number(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A bare id starts with a letter and goes on in letters, digits, - and _; a double hyphen forces
// quotes because it opens a comment in the program. So lead-2 stays bare, while 2nd and a--b are
// quoted. Nothing is escaped here, so the caller must first refuse ids holding quotes or
// backslashes.
std::string track_reference(std::string_view id) {
  bool bare = !id.empty() && ascii_letter(id[0]) && id.find("--") == std::string_view::npos;
  for (char c : id) bare = bare && (ascii_letter(c) || ascii_digit(c) || c == '-' || c == '_');
  return bare ? std::string(id) : "\"" + std::string(id) + "\"";
}

// How many bytes at `i` make a character that ends a line: an ASCII
// control, U+0085, U+2028 or U+2029; 0 for anything else.
std::size_t line_break_at(std::string_view text, std::size_t i) {
  // Unsigned, since a plain char may be signed: bytes from 0x80 up would then be negative and
  // count as below 0x20.
  const unsigned char c = static_cast<unsigned char>(text[i]);
  auto next = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xC2 && next(1) == 0x85) return 2;
  if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return 3;
  return 0;
}

// An id holding these would end its quoted reference, or the line, early
// and let the rest be read as program text.
bool breaks_out_of_quotes(std::string_view id) {
  for (std::size_t i = 0; i < id.size(); ++i)
    if (id[i] == '"' || id[i] == '\\' || line_break_at(id, i) > 0) return true;
  return false;
}

// The track's name as one comment line: whatever would end the line
// becomes a space, so a name cannot add program text.
std::string one_line(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::size_t length = line_break_at(name, i);
    if (length == 0) {
      out += name[i];
      continue;
    }
    out += ' ';
    // The loop's own ++i covers the last byte: U+2028 takes three bytes, so i moves by 2 here and
    // the three become one space.
    i += length - 1;
  }
  return out;
}

std::string value_text(const kdsp::OperatorSpec& spec, std::size_t param, double value) {
  return kdsp::format_at_resolution(value, spec.params[param].resolution).text;
}

}  // namespace

std::uint64_t rounded_frame(double x) {
  const double r = std::round(x);
  if (!(r > 0)) return 0;
  // 2^64 is exact as a double while the largest 64-bit integer is not, and converting a value this
  // large would be undefined.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

TakeFile take_program_path(const Path& project, std::string_view track_id) {
  const Path folder = project / "keltra" / "takes";
  for (std::uint64_t n = 1;; ++n) {
    Path candidate = folder / (std::string(track_id) + "-" + std::to_string(n) + ".klx");
    std::error_code error;
    // Looks at a link itself, so one that points nowhere still counts as taken.
    const auto status = std::filesystem::symlink_status(candidate, error);
    if (error || status.type() == std::filesystem::file_type::not_found) return {candidate, n};
  }
}

std::string bar_text(std::uint64_t frame, double frames_per_bar) {
  const double bar = double(frame) / frames_per_bar + 1;
  // At 96000 frames per bar, frame 48000 gives 1.500 and is written 1.5. Frame 1 reads back as
  // frame 0 with three or four decimals; 1.00001 is the first text that returns it, as 0.96 rounds
  // to 1.
  for (int d = 3; d <= 15; ++d) {
    std::string text = fixed(bar, d);
    if (rounded_frame((read_number(text) - 1) * frames_per_bar) != frame) continue;
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
    return text;
  }
  return shortest(bar);
}

Result<std::string> take_program_text(double tempo, std::uint32_t sample_rate, const TakeTrack& track,
                                      TakeSpan bars, std::span<const kdsp::TakeMove> moves,
                                      std::uint64_t take_number) {
  if (breaks_out_of_quotes(track.id))
    return fail("the track id cannot be written into a take program: it holds a quote, a "
                "backslash or a control character");
  const double t = tempo >= 1 ? tempo : 1;  // also when not a number
  // A bar is four beats, which last 240 seconds at 1 BPM: 120 BPM at 48000 Hz gives 96000 frames.
  const double frames_per_bar = 240 / t * double(sample_rate);
  const std::uint64_t first_frame = rounded_frame((double(bars.from_bar) - 1) * frames_per_bar);
  const kdsp::TakeOperators take = kdsp::pad_take_operators(moves, 60 * double(sample_rate) / t, true);
  if (take.stages.empty()) return fail(std::string(kTakeNeverTouches));

  const auto programs = kdsp::pad_programs();
  const auto labels = kdsp::pad_program_labels();
  std::string construct_name;
  for (char c : track.id) construct_name += c == '-' ? '_' : c;
  construct_name += "_take_" + std::to_string(take_number);

  std::string labels_text;
  for (const kdsp::PadStage& stage : take.stages) {
    if (!labels_text.empty()) labels_text += ", ";
    labels_text += labels[stage.program].name;
  }
  const std::string from = std::to_string(bars.from_bar);
  const std::string to = std::to_string(bars.to_bar);
  std::string text = "-- pad take " + std::to_string(take_number) + " on " + one_line(track.name) +
                     ", bars " + from + "-" + to + ": " + labels_text + "\n";
  text += "-- written by the pad. Edit it and print it again from this file;\n";
  text += "-- undo on the pad takes a print back.\n";
  text += "floor 0.01\n\n";
  text += "construct " + construct_name + " from track(" + track_reference(track.id) + ") bars " +
          from + " to " + to + " {\n";
  for (const kdsp::PadStage& stage : take.stages) {
    const kdsp::OperatorSpec& spec = *stage.stage.spec;
    const kdsp::PadProgram& program = programs[stage.program];
    std::string args(program.band);
    // The values written here are the ones each stage starts from; later changes follow as set
    // lines. Testing args first avoids a leading comma when the band text is empty.
    for (std::string_view name : {program.x_param, program.y_param, std::string_view("on")}) {
      const std::size_t p = kdsp::param_index(spec, name);
      if (!args.empty()) args += ", ";
      args += std::string(name) + ": " + value_text(spec, p, stage.stage.values[p]);
    }
    text += "  stage " + std::string(stage.label) + " := " + std::string(spec.name) + "(" + args + ")\n";
  }
  text += "\n";
  // A change's op indexes take.stages, and its frame counts from the take's first bar, so
  // first_frame moves it to song time. From bar 3 at 96000 frames per bar, first_frame is 192000
  // and a change at frame 48000 is written at bar 3.5.
  for (const kdsp::ParamEvent& change : take.events) {
    const kdsp::PadStage& stage = take.stages[change.op];
    const kdsp::OperatorSpec& spec = *stage.stage.spec;
    text += "  set " + std::string(stage.label) + "." + std::string(spec.params[change.param].name) +
            " " + value_text(spec, change.param, change.value) + " at bar " +
            bar_text(first_frame + change.frame, frames_per_bar) + "\n";
  }
  text += "}\n";
  return text;
}

}  // namespace sorvani::construct
