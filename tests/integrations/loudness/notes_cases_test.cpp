// What a measurement tells the producer besides its figures, and why it
// fails. Each case is a four-second stereo tone at 48 kHz with bad samples
// placed in it, one per line as "frame channel value" (value nan, inf,
// -inf or a number).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "daw/audio/wav.h"
#include "integrations/loudness/measure.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::loudness {
namespace {

using testing::Outputs;
using testing::TempFolder;
using testing::TextCase;

float bad_value(const std::string& word) {
  if (word == "nan") return std::numeric_limits<float>::quiet_NaN();
  if (word == "-inf") return -std::numeric_limits<float>::infinity();
  if (word == "inf") return std::numeric_limits<float>::infinity();
  return std::stof(word);  // a number, as loud as the case says
}

SORVANI_TEXT_CASES(MeasurementNotes, "tests/integrations/loudness/cases/notes", [](const TextCase& c) {
  constexpr std::size_t kFrames = 48000 * 4;
  std::vector<float> samples(2 * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    samples[2 * i] = static_cast<float>(0.5 * std::sin(i * 0.0576));
    samples[2 * i + 1] = static_cast<float>(0.3 * std::sin(i * 0.0864));
  }
  if (c.find("bad samples") != nullptr) {
    for (const std::string& text : c.lines("bad samples")) {
      std::istringstream line(text);
      std::size_t frame = 0, channel = 0;
      std::string value;
      line >> frame >> channel >> value;
      samples[2 * frame + channel] = bad_value(value);
    }
  }
  TempFolder dir;
  const std::string path = dir.file("tone.wav");
  EXPECT_TRUE(audio::write_wav_file(path, 48000, samples).ok());
  const MeasuredFile m = measure_audio_file(path);
  // The threads a measurement may share its pass among find the same.
  for (unsigned threads : {2u, 4u}) {
    const MeasuredFile shared = measure_audio_file(path, {.threads = threads, .on_block = {}});
    EXPECT_EQ(shared.error, m.error) << threads << " threads";
  }
  std::string notes;
  for (const std::string& note : m.notes) notes += note + "\n";
  return Outputs{{"notes", notes}, {"error", m.error ? *m.error + "\n" : std::string("none\n")}};
});

}  // namespace
}  // namespace sorvani::loudness
