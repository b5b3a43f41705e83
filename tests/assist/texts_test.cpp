// The mix language reference, the assistant's metric texts and the keys.env
// line filter.

#include <gtest/gtest.h>

#include <sstream>

#include "assist/texts.h"

namespace sorvani::assist {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(MixLanguageReference, LayoutOfItsLines) {
  const std::string text = mix_language_reference();
  EXPECT_FALSE(text.ends_with('\n'));
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "The mix language (.mix). A set plays whole tracks on decks.");
  for (std::size_t i = 4; i <= 10; ++i) EXPECT_TRUE(lines[i].starts_with("  ")) << i;
  for (const std::size_t i : {4u, 6u, 7u}) EXPECT_EQ(lines[i].find("--"), 37u) << lines[i];
  EXPECT_EQ(lines[7], "  D: release                         -- leave the loop and play on");
  EXPECT_NE(lines[4].find("(at most \xC2\xB1" "8 %)"), std::string::npos);
  EXPECT_EQ(lines[9], "  D: pad PROGRAM x X y Y [for N bars] | D: pad off   -- X, Y in 0..1");
  EXPECT_TRUE(lines[13].starts_with("Pad programs: lpf (Low-pass: x cutoff, y resonance); hpf "
                                    "(High-pass: x cutoff, y resonance); "));
  EXPECT_TRUE(lines[13].ends_with("; crush (Crush: x rate down, y bits down); ring (Ring mod: x "
                                  "frequency, y wet)."));
}

TEST(KnownMetricTexts, PicksAndShortens) {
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
  EXPECT_EQ(known_metric_texts(measurements),
            (std::vector<std::string>{
                "integrated=-14.200\xC2\xB1" "0.1000", "range=6.000\xC2\xB1" "0.1000",
                "true_peak=-1.000\xC2\xB1" "0.0100", "loudnessX=1.000\xC2\xB1" "0.5000",
                "peak=-0.500\xC2\xB1" "0.0100", "correlation=0.750\xC2\xB1" "0.0010",
                "low_ratio=0.300\xC2\xB1" "0.0001", "momentary=-9.000\xC2\xB1" "0.1000"}));
}

TEST(KeysEnvWithoutKey, DropsOnlyTheVariablesLines) {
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
  EXPECT_EQ(keys_env_without_key(text, "OPENAI_API_KEY"),
            (std::vector<std::string>{"# OPENAI_API_KEY=old", "OPENAI_API_KEY_2=keep",
                                      "exportOPENAI_API_KEY=keep", "DEEPSEEK_API_KEY=ds",
                                      "just words", "", "last\r"}));
  EXPECT_TRUE(keys_env_without_key("", "X").empty());
  EXPECT_EQ(keys_env_without_key("a\n", "X"), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace sorvani::assist
