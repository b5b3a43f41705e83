// What a render says about a session: the refusals that stop it before any
// audio is made, the failure of samples that stop being numbers or pass
// the level ceiling, and the notes it carries for problems it plays around.
// Each case is a session document in which {stems} names a folder that
// holds tone.wav, one second of stereo sine.

#include <gtest/gtest.h>

#include <string>

#include "daw/render/project_render.h"
#include "daw/render/session_render.h"
#include "records/session_timing.h"
#include "render_fixture.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::render::test {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string render_outcome(const testing::TextCase& c) {
  testing::TempFolder dir;
  make_stem(dir, "tone", 1.0, 2, {"sine", "440", "vol", "0.3"});
  const std::string stems = dir.path().string();
  auto session = json::read_json_text<Session>(replace_all(c.text("session"), "{stems}", stems));
  if (!session) return "session: " + session.error().message + "\n";
  auto report = render_project(session.value(), dir / "r1", BounceKeep::master, nullptr);
  // The session render (a plan's pass, the pad's bed) stops where the
  // project render does, with the same words, for samples that are not
  // numbers and for samples past the level ceiling alike.
  const bool faulted = !report && report.error().message.starts_with("the render went ");
  if (report || faulted) {
    const RenderOutput heard = render_session(session.value(), 0, session_length_frames(session.value()), 0);
    EXPECT_EQ(heard.failure.value_or(""), faulted ? report.error().message : std::string());
  }
  if (!report) return "error: " + replace_all(report.error().message, stems, "{stems}") + "\n";
  std::string out = "frames: " + std::to_string(report.value().frames) + "\n";
  for (const std::string& note : report.value().notes) out += "note: " + replace_all(note, stems, "{stems}") + "\n";
  return out;
}

SORVANI_TEXT_CASES(RenderOutcome, "tests/daw/render/cases/outcomes", [](const testing::TextCase& c) {
  return testing::Outputs{{"outcome", render_outcome(c)}};
});

}  // namespace
}  // namespace sorvani::render::test
