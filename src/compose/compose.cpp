/*
 * Asks a language model for a program in one of two languages and returns its text together with
 * the checker's verdict. compose_program joins a fixed template and the request into a prompt,
 * sends it through the Ollama client and strips any code fence from the answer. If generation
 * fails, it fills in a ready-made skeleton named after the request and says why in the note. Both
 * ways end in the same check, so a caller can get a source that the check does not accept.
 */
#include "compose/compose.h"

#include <array>
#include <variant>
#include <vector>

#include "base/text/text.h"
#include "lang/check/check.h"
#include "lang/keltra/program.h"

namespace sorvani::compose {
namespace {

// This mark fills a line of its own in the keltra template, where the operator reference takes its
// place.
constexpr std::string_view kOperatorsMark = "<OPERATORS>";
constexpr std::string_view kNameMark = "{name}";
constexpr std::string_view kFence = "```";

// One entry per line, without its line feed, which lines_with adds. The count must change with the
// lines: with too many lines it does not compile, and with too few the rest become empty lines in
// the prompt.
constexpr std::array<std::string_view, 39> kKeltraTemplate = {
    "Write one keltra program. Output ONLY the program, no prose, no code fences.",
    "",
    "Grammar, exactly:",
    "",
    "floor <positive number>",
    "",
    "medium air { ceiling: -1.0 }",
    "",
    "species <name> {",
    "  source { <field>: <number>, <field>: <number> }",
    "  motion { <field>: <number>, <field>: <number> }",
    "}",
    "",
    "construct <name> {",
    "  stage <name>",
    "  stage <name>",
    "  stage <name>",
    "  target {",
    "    <property> >= <number>#<resolution>",
    "    <property> <= <number>#<resolution>",
    "  }",
    "  via { rung <name> at <0..1>",
    "     >> rung <name> at <0..1>",
    "     >> rung <name> at <0..1> }",
    "}",
    "",
    "Hard rules:",
    "- EVERY target magnitude MUST carry a resolution after `#`, e.g. 6.0#0.5.",
    "  A target with no resolution is refused by the parser.",
    "- A resolution finer than the ambient floor is refused as an over-claim, so",
    "  keep resolutions at or above the declared floor.",
    "- Target properties should be drawn from: crest, midrange, width, peak, rms,",
    "  centroid, low_ratio.",
    "- Use at least three rungs with differing powers.",
    "- A stage may be a bare name, or an operator: stage <name> := <operator>(...).",
    "  Take the construct from a track or a midi clip when it makes or changes sound.",
    "",
    "<OPERATORS>",
    "The request:",
};

constexpr std::array<std::string_view, 26> kDornetTemplate = {
    "Write one dornet program. Output ONLY the program, no prose, no code fences.",
    "",
    "Grammar, exactly:",
    "",
    "floor <positive number>",
    "",
    "seek <identifier>",
    "  not    { <thing>, <thing>, <thing> }",
    "  toward { region(<identifier>) }",
    "  via    { rung <name> at <0..1>",
    "        >> rung <name> at <0..1>",
    "        >> rung <name> at <0..1> }",
    "  until  closure",
    "  otherwise decline",
    "  yield  <identifier>",
    "",
    "Hard rules:",
    "- The `not` clause is MANDATORY and must name at least one excluded property.",
    "  A search that does not say what it excludes is refused by the parser.",
    "- Use at least THREE rungs of differing kind, or the checker refuses the",
    "  program: fewer than three cannot survive the loss of one.",
    "- Rung names should be drawn from: spectral, annotation, model, transient,",
    "  loudness, stereo, chain.",
    "- Powers are between 0 and 1 and should differ from one another.",
    "",
    "The request:",
};

// Keeps the rules the prompt sets: each target has a resolution (0.5 and 0.05) above the floor of
// 0.02, and there are three rungs with differing powers. Hold to them when editing, because this
// text goes through the same check as a model's answer.
constexpr std::array<std::string_view, 19> kKeltraSkeleton = {
    "-- {name}.klx -- skeleton: the model was unavailable",
    "floor 0.02",
    "",
    "medium air { ceiling: -1.0 }",
    "",
    "construct {name} {",
    "  stage source",
    "  stage shape",
    "  stage finish",
    "",
    "  target {",
    "    crest    >= 6.0#0.5",
    "    midrange >= 0.40#0.05",
    "  }",
    "",
    "  via { rung source at 0.40",
    "     >> rung shape  at 0.35",
    "     >> rung finish at 0.55 }",
    "}",
};

// Follows the dornet rules likewise, with a filled `not` clause and three rungs of different
// kinds. The name appears three times and has to fit as an identifier after `seek` and inside
// region().
constexpr std::array<std::string_view, 12> kDornetSkeleton = {
    "-- {name}.drn -- skeleton: the model was unavailable",
    "floor 0.02",
    "",
    "seek {name}",
    "  not    { thin, undistorted, mono }",
    "  toward { region({name}) }",
    "  via    { rung spectral   at 0.45",
    "        >> rung annotation at 0.30",
    "        >> rung model      at 0.55 }",
    "  until  closure",
    "  otherwise decline",
    "  yield  found",
};

// Each line with its line feed, every `mark` replaced by `with`.
template <std::size_t N>
std::string lines_with(const std::array<std::string_view, N>& lines, std::string_view mark,
                       std::string_view with) {
  std::string out;
  for (std::string_view line : lines) {
    // For "seek {name}" and "warm_pad" this writes "seek ", then "warm_pad", and cuts the 11 bytes
    // read so far from the view. Only the rest of the line is searched again, so a mark inside
    // `with` is left alone. `mark` must not be empty, or the loop would never end.
    for (std::size_t at; (at = line.find(mark)) != std::string_view::npos;) {
      out.append(line.substr(0, at));
      out.append(with);
      line.remove_prefix(at + mark.size());
    }
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string build_compose_prompt(bool keltra, std::string_view request) {
  // The dornet template holds no mark, so it passes the mark as its own replacement and comes out
  // unchanged.
  std::string prompt = keltra ? lines_with(kKeltraTemplate, kOperatorsMark, keltra::keltra_operator_reference())
                              : lines_with(kDornetTemplate, kOperatorsMark, kOperatorsMark);
  // Added after the marks are replaced, so a request that happens to contain "<OPERATORS>" stays
  // as typed. It lands right below the template's last line, "The request:".
  prompt.append(request);
  prompt.push_back('\n');
  return prompt;
}

std::string clean_model_text(std::string_view text) {
  // Trimming first lets the fence tests see the real start and end, even when the model adds blank
  // lines around them.
  text = text::trim(text);
  if (text.starts_with(kFence)) {
    text.remove_prefix(kFence.size());
    // The fence's own line (a language tag such as klx) goes with it.
    if (const std::size_t line_end = text.find('\n'); line_end != std::string_view::npos)
      text.remove_prefix(line_end + 1);
    // Looked for only after an opening fence, so an answer with prose before its fence stays as it
    // is. "```klx", "floor 0.02" and "```" on three lines come out as "floor 0.02".
    if (text.ends_with(kFence)) text.remove_suffix(kFence.size());
  }
  return std::string(text::trim(text));
}

std::string skeleton_name(std::string_view request) {
  // Every byte that is not an ASCII letter or digit separates words: a
  // character outside ASCII is all such bytes, so it splits like one.
  std::vector<std::string> words(1);
  // The last word is always the one being filled, and a separator opens a new one only if that
  // word has text. "Warm Pad, für" gives "warm", "pad" and "f": the comma and space split once,
  // and the first byte of ü ends the third word.
  for (const char c : request) {
    if (is_ascii_letter(c) || is_ascii_digit(c)) {
      words.back().push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    } else if (!words.back().empty()) {
      // The end of the third word stops the scan, so a long request still gives a short name.
      if (words.size() == 3) break;
      words.emplace_back();
    }
  }
  std::string name;
  for (const std::string& word : words) {
    // A separator at the end of a short request leaves an empty last word, which would otherwise
    // add a trailing underscore.
    if (word.empty()) continue;
    name += (name.empty() ? "" : "_") + word;
  }
  // Reached when the request has no ASCII letter or digit at all, as the skeleton needs some name.
  return name.empty() ? "untitled" : name;
}

std::string skeleton_program(bool keltra, std::string_view name) {
  // The name goes in exactly as given. compose_program passes the result of skeleton_name, which
  // holds only lower-case letters, digits and underscores.
  return keltra ? lines_with(kKeltraSkeleton, kNameMark, name) : lines_with(kDornetSkeleton, kNameMark, name);
}

ComposeReply compose_program(const ollama::OllamaClient& ollama, std::string_view language,
                             std::string_view request) {
  // Any other value selects dornet, and the check below gets the name chosen here rather than the
  // caller's string.
  const bool keltra = language == "keltra";
  ComposeReply reply;
  ollama::Generated generated = ollama::ollama_generate(ollama, build_compose_prompt(keltra, request), kComposeOptions);
  // get_if gives null when the variant holds the error, so the std::get in the other branch cannot
  // throw.
  if (auto* text = std::get_if<std::string>(&generated)) {
    reply.source = clean_model_text(*text);
  } else {
    const auto& error = std::get<ollama::GenerateError>(generated);
    // Only an unreadable reply gets a prefix; the other failures are reported with their own text.
    const std::string why =
        error.failure == ollama::GenerateFailure::unreadable ? "unreadable reply: " + error.text : error.text;
    reply.source = skeleton_program(keltra, skeleton_name(request));
    // Set only on this path, so the note tells a caller that the source is a skeleton.
    reply.note = "model unavailable (" + why + "); this is a skeleton to edit, not a composition";
  }
  // Runs on the cleaned or filled-in text, the same string the caller receives, so its findings
  // refer to that text and not to the model's raw answer.
  reply.check = check::check_program(keltra ? "keltra" : "dornet", reply.source, keltra::kRenderResolution);
  return reply;
}

}  // namespace sorvani::compose
