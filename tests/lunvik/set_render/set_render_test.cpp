#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/http/message.h"
#include "base/json/value.h"
#include "lunvik/set_render/bounce.h"
#include "lunvik/set_render/set_render.h"
#include "set_render_fixture.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/shown_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::set_render {
namespace {

using namespace sorvani::set_render::testing;

std::optional<double> set_render_bar(const std::string& word) {
  if (word == "-") return std::nullopt;
  if (word == "nan") return std::nan("");
  return std::stod(word);
}

std::string set_render_listing(const fs::Path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += name + "\n";
  return out;
}

// A case renders its mix text (with "bars FROM TO", "-" for none) into the
// bounces of a fresh set folder: the outcome is the summary (its timing
// zeroed) or the failure, then what the folder holds.
SORVANI_TEXT_CASES(SetRenderCases, "tests/lunvik/set_render/cases/render",
                   [](const sorvani::testing::TextCase& c) {
  SetFile set = test_set();
  if (const std::string* rate = c.find("rate")) set.sample_rate = static_cast<std::uint32_t>(std::stoul(*rate));
  CountingSource counting;
  std::optional<double> from, to;
  if (const std::string* bars = c.find("bars")) {
    const auto space = bars->find(' ');
    from = set_render_bar(bars->substr(0, space));
    to = set_render_bar(bars->substr(space + 1, bars->find('\n') - space - 1));
  }
  sorvani::testing::TempFolder dir;
  const mix::SetCheck check = check_test_set(set, c.text("input"));
  auto bounced = write_set_bounce(dir.path(), set.sample_rate, [&](const mixer::SampleSink& sink) {
    return render_checked_set(check, set, counting.source(), from, to, sink);
  });
  std::string outcome;
  if (bounced) {
    json::Value summary = *bounced;
    summary["render_seconds"] = 0.0;
    outcome = json::write_value_pretty(summary) + "\n";
  } else {
    outcome = "error " + std::to_string(http::status_of(bounced.error().kind)) + ": " +
              bounced.error().message + "\n";
  }
  std::string decoded;
  for (const auto& [id, times] : counting.decoded) decoded += id + " " + std::to_string(times) + "\n";
  return sorvani::testing::Outputs{{"outcome", outcome},
                                   {"decoded", decoded},
                                   {"bounces", set_render_listing(dir / "bounces")}};
});

TEST(SetBounce, NumbersFollowTheHighestPresentAndNeverReplaceAFile) {
  sorvani::testing::TempFolder dir;
  const SetFile set = test_set();
  CountingSource counting;
  const mix::SetCheck check = check_test_set(set, "tempo 120\ndeck a = \"Tone.wav\"\nat bar 1 { a: start at a.intro }\n");
  const auto render = [&](const mixer::SampleSink& sink) {
    return render_checked_set(check, set, counting.source(), 1.0, 2.0, sink);
  };
  ASSERT_TRUE(write_set_bounce(dir.path(), 48000, render));
  ASSERT_TRUE(write_set_bounce(dir.path(), 48000, render));
  EXPECT_TRUE(std::filesystem::exists(dir / "bounces" / "r0002.wav"));
  // A summary left alone by hand still holds its number.
  sorvani::testing::write_text(dir / "bounces" / "r0007.json", "{}");
  sorvani::testing::write_text(dir / "bounces" / "notes.wav", "");
  auto third = write_set_bounce(dir.path(), 48000, render);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)["file"].as_string(), "r0008.wav");
  EXPECT_EQ(sorvani::testing::read_text(dir / "bounces" / "r0007.json"), "{}");
}

std::string set_render_tool_output(const std::vector<std::string>& argv) {
  const auto run = sorvani::testing::run_program_output(argv);
  return run.status == 0 ? run.out : "failed: " + run.err;
}

TEST(SetBounce, ReadsInSoxiAndFfprobeAsTwoChannelFloatAtTheSetsRateFrameExact) {
  sorvani::testing::TempFolder dir;
  SetFile set = test_set();
  set.sample_rate = 44100;
  CountingSource counting;
  const mix::SetCheck check = check_test_set(set, "tempo 120\ndeck a = \"Tone.wav\"\nat bar 1 { a: start at a.intro }\n");
  ASSERT_TRUE(check.plan);
  auto bounced = write_set_bounce(dir.path(), set.sample_rate, [&](const mixer::SampleSink& sink) {
    return render_checked_set(check, set, counting.source(), 2.0, 3.5, sink);
  });
  ASSERT_TRUE(bounced) << bounced.error().message;
  const std::string wav = (dir / "bounces" / "r0001.wav").string();
  const std::string frames = std::to_string(static_cast<std::uint64_t>(1.5 * 2 * 44100));
  EXPECT_EQ(set_render_tool_output({"soxi", "-c", wav}), "2\n");
  EXPECT_EQ(set_render_tool_output({"soxi", "-r", wav}), "44100\n");
  EXPECT_EQ(set_render_tool_output({"soxi", "-b", wav}), "32\n");
  EXPECT_EQ(set_render_tool_output({"soxi", "-e", wav}), "Floating Point PCM\n");
  EXPECT_EQ(set_render_tool_output({"soxi", "-s", wav}), frames + "\n");
  EXPECT_EQ(set_render_tool_output({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                    "-show_entries", "stream=codec_name,channels,sample_rate,duration_ts",
                                    "-of", "default=noprint_wrappers=1", wav}),
            "codec_name=pcm_f32le\nsample_rate=44100\nchannels=2\nduration_ts=" + frames + "\n");
  EXPECT_EQ((*bounced)["seconds"].as_number(), 3.0);
}

struct StemCase {
  std::uint64_t number;
  const char* stem;
};

class SetBounceStem : public ::testing::TestWithParam<StemCase> {};

TEST_P(SetBounceStem, HasAtLeastFourDigits) {
  EXPECT_EQ(bounce_stem(GetParam().number), GetParam().stem);
}

INSTANTIATE_TEST_SUITE_P(Numbers, SetBounceStem,
                         ::testing::Values(StemCase{1, "r0001"}, StemCase{7, "r0007"},
                                           StemCase{9999, "r9999"}, StemCase{12345, "r12345"}));

// A bounce whose every write past 64 KiB fails: no partial WAV is left,
// and the failure is given (below `dir`).
std::string bounce_past_the_size_files_may_have(const sorvani::testing::TempFolder& dir) {
  const SetFile set = test_set();
  CountingSource counting;
  const mix::SetCheck check = check_test_set(set, "tempo 120\ndeck a = \"Tone.wav\"\nat bar 1 { a: start at a.intro }\n");
  // Past 64 KiB every write of this process fails.
  sorvani::testing::FileSizeCap cap(64 * 1024);
  auto bounced = write_set_bounce(dir.path(), 48000, [&](const mixer::SampleSink& sink) {
    return render_checked_set(check, set, counting.source(), std::nullopt, std::nullopt, sink);
  });
  EXPECT_EQ(set_render_listing(dir / "bounces"), "");
  if (bounced) return "bounced";
  EXPECT_EQ(bounced.error().kind, ErrorKind::internal);
  return bounced.error().message;
}

// A bounce into a folder that cannot take the WAV, as a file stands where
// it belongs: nothing is rendered, and the failure is given.
std::string bounce_into_a_file(const sorvani::testing::TempFolder& dir) {
  sorvani::testing::write_text(dir / "bounces", "a file where the folder belongs");
  bool rendered = false;
  auto bounced = write_set_bounce(dir.path(), 48000, [&](const mixer::SampleSink&) {
    rendered = true;
    return Result<RenderedSet>(RenderedSet{});
  });
  EXPECT_FALSE(rendered);
  if (bounced) return "bounced";
  // The file holds the folder's name: the producer's to move away.
  EXPECT_EQ(bounced.error().kind, ErrorKind::conflict);
  return bounced.error().message;
}

// bounce: "past the size files may have" or "into a file where the folder
// belongs", below a temporary folder ("<dir>" in the text). failed: what
// the bounce tells.
SORVANI_TEXT_CASES(SetBounceFailures, "tests/lunvik/set_render/cases/failed_bounce",
                   [](const sorvani::testing::TextCase& c) {
                     sorvani::testing::TempFolder dir;
                     const std::string bounce = c.lines("bounce").at(0);
                     const std::string failed = bounce == "past the size files may have"
                                                    ? bounce_past_the_size_files_may_have(dir)
                                                    : bounce_into_a_file(dir);
                     return sorvani::testing::Outputs{
                         {"failed", sorvani::testing::shown_with(failed, dir.path(), "<dir>") + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::set_render
