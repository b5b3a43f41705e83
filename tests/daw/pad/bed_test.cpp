// The bed under the pad: the mix without the pad's track, whatever the
// session's own mute and solo say about that track.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daw/pad/bed.h"
#include "pad_fixture.h"

namespace sorvani::pad {
namespace {

using testing::PadProject;
using testing::ramp;

// "bass" plays a ramp, "keys" a constant: a bed that holds any of bass
// varies from frame to frame.
struct BedProject : PadProject {
  BedProject() : PadProject(ramp(4800, 0.0001)) {
    add_track("keys", std::vector<float>(4800, 0.25f), 1, 48000);
  }
};

std::vector<float> bed_samples(const Session& session, std::string_view track) {
  auto wav = render_pad_bed(session, track, 0, 4800, 48000);
  EXPECT_TRUE(wav.ok()) << (wav.ok() ? "" : wav.error().message);
  if (!wav.ok()) return {};
  auto audio = decode_wav_bytes(wav.value(), 10);
  EXPECT_TRUE(audio.ok());
  if (!audio.ok()) return {};
  EXPECT_EQ(audio.value().channels, 2);
  return audio.value().samples;
}

// Were the pad's track only muted, its solo would silence every other
// track and the bed would be silence.
TEST(PadBed, ATrackSoloedInTheSessionIsSilentAndSilencesNoOther) {
  struct SoloCase {
    const char* what;
    bool bass_solo;
    bool bass_mute;
  };
  const SoloCase cases[] = {
      {"plain", false, false},
      {"the pad's track soloed", true, false},
      {"the pad's track soloed and muted", true, true},
  };
  for (const SoloCase& c : cases) {
    SCOPED_TRACE(c.what);
    BedProject project;
    project.track(0).strip.solo = c.bass_solo;
    project.track(0).strip.mute = c.bass_mute;
    const std::vector<float> bed = bed_samples(project.session, "bass");
    ASSERT_EQ(bed.size(), 2u * 4800);
    EXPECT_NE(bed.front(), 0.0f) << "keys is heard";
    EXPECT_TRUE(std::all_of(bed.begin(), bed.end(), [&](float s) { return s == bed.front(); }))
        << "nothing of bass is heard";
  }
}

TEST(PadBed, AnUnknownTrackIsNamedInTheFailure) {
  BedProject project;
  auto wav = render_pad_bed(project.session, "lead", 0, 4800, 48000);
  ASSERT_FALSE(wav.ok());
  EXPECT_EQ(wav.error().message, "no track \"lead\"");
}

}  // namespace
}  // namespace sorvani::pad
