// The assistant's metric texts and the keys.env line filter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assist/keys_env.h"
#include "assist/texts.h"

namespace sorvani::assist {
namespace {

TEST(KnownMetricTexts, PicksAndShortens) {
  // level.rms, level.sounding and spectrum.centroids are here to be left out, while loudnessX
  // checks that a name without a dot is kept whole.
  const std::vector<Measurement> measurements{
      {"loudness.integrated", -14.2, 0.1, "LUFS"},
      {"level.rms", -20.0, 0.1, "dB"},
      {"level.sounding", 0.9, 0.01, ""},
      {"loudness.range", 6.0, 0.1, "LU"},
      {"loudness.true_peak", -1.0, 0.01, "dBTP"},
      {"loudnessX", 1.0, 0.5, ""},
      {"level.peak", -0.5, 0.01, "dB"},
      {"stereo.correlation", 0.75, 0.001, ""},
      {"spectrum.low_ratio", 0.3, 0.0001, ""},
      {"loudness.loudness.momentary", -9.0, 0.1, ""},
      {"spectrum.centroids", 1.0, 1.0, ""},
  };
  // Input order is kept, units are dropped, values get three decimals and resolutions four. The
  // literals break after \xB1 because a hex escape would swallow the digits that follow.
  EXPECT_EQ(known_metric_texts(measurements),
            (std::vector<std::string>{
                "integrated=-14.200\xC2\xB1" "0.1000", "range=6.000\xC2\xB1" "0.1000",
                "true_peak=-1.000\xC2\xB1" "0.0100", "loudnessX=1.000\xC2\xB1" "0.5000",
                "peak=-0.500\xC2\xB1" "0.0100", "correlation=0.750\xC2\xB1" "0.0010",
                "low_ratio=0.300\xC2\xB1" "0.0001", "momentary=-9.000\xC2\xB1" "0.1000"}));
}

TEST(KeysEnvWithoutKey, DropsOnlyTheVariablesLines) {
  // The first four lines set the variable, whatever their blanks, export or empty value, and all
  // go. A commented line, a longer name and an export glued to the name are not the variable and
  // stay.
  const std::string text =
      "OPENAI_API_KEY=sk-1\n"
      "   export OPENAI_API_KEY=sk-2\r\n"
      "OPENAI_API_KEY = sk-3\n"
      "OPENAI_API_KEY=\n"
      "# OPENAI_API_KEY=old\n"
      "OPENAI_API_KEY_2=keep\n"
      "exportOPENAI_API_KEY=keep\n"
      "DEEPSEEK_API_KEY=ds\r\n"
      "just words\n"
      "\n"
      "last\r";
  // A carriage return goes only as part of a CRLF, so the final one, with no newline after it,
  // stays.
  EXPECT_EQ(keys_env_without_key(text, "OPENAI_API_KEY"),
            (std::vector<std::string>{"# OPENAI_API_KEY=old", "OPENAI_API_KEY_2=keep",
                                      "exportOPENAI_API_KEY=keep", "DEEPSEEK_API_KEY=ds",
                                      "just words", "", "last\r"}));
  EXPECT_TRUE(keys_env_without_key("", "X").empty());
  EXPECT_EQ(keys_env_without_key("a\n", "X"), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace sorvani::assist
